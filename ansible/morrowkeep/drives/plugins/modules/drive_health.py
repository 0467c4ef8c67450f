#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: morrowkeep contributors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: drive_health
short_description: Fails the host when one of its drives reports itself failing
description:
  - Runs C(morrowkeep-service health) on the named drives, or on every drive C(scan) finds, and
    returns each drive's verdict.
  - Fails the host when a drive reports itself failing (its SMART verdict, an attribute at or below
    its threshold, an NVMe critical warning), listing which and why, so that a play stops there.
  - Fails it too, with the service's error and exit status, when a drive cannot be found or read.
  - Reads only; never reports a change.
version_added: "1.1.0"
author:
  - morrowkeep contributors
options:
  service:
    description:
      - The service program on the managed host, a path or a name looked up in C(PATH).
    type: path
    default: morrowkeep-service
  devices:
    description:
      - The drives to read, by any name the service takes (C(/dev/sda), C(/dev/disk/by-id/...)).
      - Every drive C(scan) lists when not given.
    type: list
    elements: str
notes:
  - Supports check mode; it reads the same in both.
'''

EXAMPLES = r'''
- name: Stop here when a drive of this host is failing
  morrowkeep.drives.drive_health:

- name: Only two drives
  morrowkeep.drives.drive_health:
    devices:
      - /dev/sda
      - /dev/nvme0
'''

RETURN = r'''
drives:
  description: Each drive read, in order.
  returned: when the service printed its document
  type: list
  elements: dict
  contains:
    device:
      description: The name read.
      type: str
    verdict:
      description: C(passed), C(failing) or C(unread).
      type: str
    reasons:
      description: Why the drive reports itself failing.
      type: list
      elements: str
    warnings:
      description: What failed in the past, or is worth a look.
      type: list
      elements: str
    error:
      description: Why the drive could not be read.
      type: str
      returned: when verdict is unread
failing:
  description: The drives that report themselves failing, with their model, serial and reasons.
  returned: when the service printed its document
  type: list
  elements: dict
  sample: [{"device": "/dev/sdb", "model": "Generic SSD", "serial": "S1", "reasons": ["SMART overall verdict: FAILED"]}]
exit_status:
  description: The service's exit status (0 healthy, 8 a drive failing, 1 or 3 a drive unread).
  returned: when the service printed its document
  type: int
document:
  description: The service's JSON document, as it printed it.
  returned: when the service printed its document
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.morrowkeep.drives.plugins.module_utils.service import (
    SERVICE_ARGUMENT, EXIT_OK, EXIT_FAILING, run_service, fail_with_document, scan_drives, health_verdict)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            service=SERVICE_ARGUMENT,
            devices=dict(type='list', elements='str'),
        ),
        supports_check_mode=True,
    )
    devices = module.params['devices']
    if devices is None:
        # Unidentified drives too: one that cannot be read is a failure, not a drive left out.
        devices = [drive['device'] for drive in scan_drives(module)]
    if not devices:
        module.exit_json(changed=False, drives=[], failing=[], exit_status=EXIT_OK,
                         msg='no drive to read')

    status, document, stderr = run_service(module, ['health'] + list(devices))
    drives = []
    failing = []
    for entry in document.get('devices', []):
        verdict = dict(device=entry.get('device'))
        verdict.update(health_verdict(entry))
        drives.append(verdict)
        if verdict['verdict'] == 'failing':
            failing.append(dict(device=entry.get('device'), model=entry.get('model'), serial=entry.get('serial'),
                                reasons=verdict['reasons']))

    result = dict(changed=False, drives=drives, failing=failing, exit_status=status, document=document)
    if status == EXIT_OK:
        module.exit_json(**result)
    if status == EXIT_FAILING:
        module.fail_json(msg='%s: %s' % (
            'a drive reports itself failing' if len(failing) == 1 else '%d drives report themselves failing'
            % len(failing),
            '; '.join('%s (%s)' % (f['device'], ', '.join(f['reasons']) or 'no reason given') for f in failing)),
            rc=status, stderr=stderr, **result)
    fail_with_document(module, status, document, stderr, drives=drives, failing=failing)


if __name__ == '__main__':
    main()
