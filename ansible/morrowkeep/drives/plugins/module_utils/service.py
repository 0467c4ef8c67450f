# -*- coding: utf-8 -*-
# Copyright: morrowkeep contributors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)
"""Runs morrowkeep-service on the managed host and hands back its JSON documents.

The service is the interface: the modules never talk to a drive themselves, they call one of
its commands with --json, read the document and decide from its exit status.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# The flag every command that changes a drive needs; only drive_erase's confirm and a
# drive_firmware run outside check mode pass it.
GUARD_FLAG = '--yes-i-know-what-i-am-doing'

# Exit statuses of the service that the modules tell apart.
EXIT_OK = 0
EXIT_NOT_FOUND = 3
EXIT_GUARD = 5
EXIT_FAILING = 8

SERVICE_ARGUMENT = dict(type='path', default='morrowkeep-service')


def service_program(module):
    """The program to run: a bare name is looked up in PATH, as the shell would."""
    service = module.params['service']
    if '/' in service:
        return service
    return module.get_bin_path(service, required=True)


def run_service(module, args):
    """Runs `service ARGS --json`. Returns (exit status, document, standard error).

    A run that printed no JSON document fails the task: whatever the service said on standard
    error goes into the result.
    """
    argv = [service_program(module)] + list(args) + ['--json']
    status, out, err = module.run_command(argv, check_rc=False)
    try:
        document = json.loads(out)
    except ValueError:
        document = None
    if not isinstance(document, dict):
        module.fail_json(msg='%s printed no JSON document (exit status %d): %s'
                         % (argv[0], status, err.strip() or out.strip() or 'no output'),
                         rc=status, exit_status=status, cmd=argv, stdout=out, stderr=err)
    return status, document, err


def service_error(document, status):
    """The service's own words for a failure: its `error`, else its first error message."""
    if document.get('error'):
        return document['error']
    for message in document.get('messages', []):
        if message.get('severity') == 'error':
            return message.get('string')
    return 'morrowkeep-service ended with exit status %d' % status


def fail_with_document(module, status, document, stderr, msg=None, **extra):
    """Fails the task with the service's error, exit status and document."""
    module.fail_json(msg=msg or service_error(document, status), rc=status, exit_status=status,
                     document=document, stderr=stderr, **extra)


def scan_drives(module):
    """The drives `scan` lists, as its document gives them (identified or not)."""
    status, document, stderr = run_service(module, ['scan'])
    # 3: a drive could not be opened or identified; it is listed with its reason.
    if status not in (EXIT_OK, EXIT_NOT_FOUND) or 'drives' not in document:
        fail_with_document(module, status, document, stderr)
    return document['drives']


def find_drive(drives, name):
    """The scanned drive `name` stands for: its node, its by-id name or a namespace's node."""
    for drive in drives:
        if name in (drive.get('device'), drive.get('by_id')):
            return drive
        for namespace in drive.get('namespaces') or []:
            if name in (namespace.get('device'), namespace.get('by_id')):
                return drive
    return None


def health_verdict(entry):
    """One drive's health as the health document gives it, in a few fields:
    verdict `passed`, `failing` or `unread`, the reasons and the warnings."""
    if entry is None:
        return dict(verdict='unread', reasons=[], warnings=[], error='not read')
    health = entry.get('health')
    if health is None:
        return dict(verdict='unread', reasons=[], warnings=[], error=entry.get('error', 'not read'))
    if not health.get('read'):
        return dict(verdict='unread', reasons=[], warnings=[], error=health.get('failure', 'not read'))
    return dict(verdict='failing' if health.get('failing') else 'passed',
                reasons=list(health.get('failing_reasons', [])),
                warnings=list(health.get('warnings', [])))
