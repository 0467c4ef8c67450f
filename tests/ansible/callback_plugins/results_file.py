# -*- coding: utf-8 -*-
# Writes every task's result of a run, by play, task and host, with the run's stats, as one JSON
# document to the file MORROWKEEP_RESULTS_FILE names: what the tests read back. Ansible's own json
# callback is not part of ansible-core.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: results_file
type: aggregate
short_description: every result of a run as one JSON document in a file
description:
  - Writes the results by play, task and host, and the stats, to the file in MORROWKEEP_RESULTS_FILE.
'''

import json
import os

from ansible.parsing.ajson import AnsibleJSONEncoder
from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'results_file'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.plays = []

    def _task(self, task):
        if not self.plays:
            self.plays.append(dict(play=dict(name=''), tasks=[]))
        tasks = self.plays[-1]['tasks']
        if not tasks or tasks[-1]['task']['id'] != task._uuid:
            tasks.append(dict(task=dict(name=task.get_name(), id=task._uuid), hosts={}))
        return tasks[-1]

    def v2_playbook_on_play_start(self, play):
        self.plays.append(dict(play=dict(name=play.get_name()), tasks=[]))

    def _record(self, result, **state):
        entry = dict(result._result)
        entry.update(state)
        self._task(result._task)['hosts'][result._host.get_name()] = entry

    def v2_runner_on_ok(self, result, **kwargs):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        self.write(stats)

    # Ad hoc runs have no playbook: their stats come through here too.
    def write(self, stats):
        path = os.environ.get('MORROWKEEP_RESULTS_FILE')
        if not path:
            return
        summary = dict((host, stats.summarize(host)) for host in sorted(stats.processed.keys()))
        with open(path, 'w') as f:
            json.dump(dict(plays=self.plays, stats=summary), f, cls=AnsibleJSONEncoder, sort_keys=True)
