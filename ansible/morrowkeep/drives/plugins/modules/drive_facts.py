#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: morrowkeep contributors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: drive_facts
short_description: The drives of a host, their health and snapshot state, as facts
description:
  - Runs C(morrowkeep-service scan), C(health) and, for Tarvik drives, C(status) on the managed
    host and sets C(ansible_facts.morrowkeep_drives) from their JSON documents.
  - Reads only; sends no command that changes a drive.
  - A drive whose health verdict is C(failing) does not fail the task; use
    M(morrowkeep.drives.drive_health) to stop a play there.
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
      - Only these drives, by node or C(/dev/disk/by-id) name as C(scan) lists them.
      - Every drive C(scan) finds when not given.
    type: list
    elements: str
notes:
  - Supports check mode; it reads the same in both.
'''

EXAMPLES = r'''
- name: Read the drives of every host
  morrowkeep.drives.drive_facts:

- name: Show the Tarvik drives
  ansible.builtin.debug:
    msg: "{{ ansible_facts.morrowkeep_drives | selectattr('tarvik') | map(attribute='device') | list }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    morrowkeep_drives:
      description: One entry per drive C(scan) lists, in its order.
      returned: always
      type: list
      elements: dict
      contains:
        device:
          description: The drive's node.
          type: str
          sample: /dev/sda
        by_id:
          description: Its C(/dev/disk/by-id) name, null when there is none.
          type: str
        interface:
          description: C(SATA) or C(NVMe).
          type: str
        identified:
          description: false when the drive could not be opened or identified (see C(error)).
          type: bool
        error:
          description: Why the drive could not be identified.
          type: str
          returned: when identified is false
        model:
          description: The model as the drive reports it.
          type: str
        serial:
          description: Its serial number.
          type: str
        firmware:
          description: Its firmware revision.
          type: str
        capacity_bytes:
          description: Its size; 0 when unknown.
          type: int
        tarvik:
          description: true for a Tarvik drive.
          type: bool
        health:
          description: The drive's own health verdict.
          type: dict
          contains:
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
              description: Why the health could not be read.
              type: str
              returned: when verdict is unread
        snapshot:
          description: The snapshot records' state as C(status) gives it (C(read), C(state_name),
            C(error_code), C(error_message), C(last_backup)...).
          type: dict
          returned: for Tarvik drives
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.morrowkeep.drives.plugins.module_utils.service import (
    SERVICE_ARGUMENT, EXIT_OK, EXIT_NOT_FOUND, EXIT_FAILING, run_service, fail_with_document, scan_drives,
    find_drive, health_verdict)

IDENTITY_FIELDS = ('device', 'by_id', 'interface', 'model', 'serial', 'firmware', 'capacity_bytes', 'tarvik')


def entries_by_device(module, command, devices, statuses):
    """Runs `command DEVICES` and returns its devices' entries by name."""
    if not devices:
        return {}
    status, document, stderr = run_service(module, [command] + devices)
    if status not in statuses or 'devices' not in document:
        fail_with_document(module, status, document, stderr)
    return dict((entry.get('device'), entry) for entry in document['devices'])


def main():
    module = AnsibleModule(
        argument_spec=dict(
            service=SERVICE_ARGUMENT,
            devices=dict(type='list', elements='str'),
        ),
        supports_check_mode=True,
    )
    drives = scan_drives(module)
    if module.params['devices'] is not None:
        chosen = []
        for name in module.params['devices']:
            drive = find_drive(drives, name)
            if drive is None:
                module.fail_json(msg='%s is not among the drives scan lists' % name)
            if drive not in chosen:
                chosen.append(drive)
        drives = chosen

    identified = [d['device'] for d in drives if d.get('identified')]
    # A drive that could not be read answers with its reason in its entry (status 1 or 3); 8 is a
    # drive reporting itself failing, a fact like any other here.
    health = entries_by_device(module, 'health', identified, (EXIT_OK, 1, EXIT_NOT_FOUND, EXIT_FAILING))
    # Snapshot records are asked of Tarvik drives only: the vendor commands go to no other drive.
    tarvik = [d['device'] for d in drives if d.get('identified') and d.get('tarvik')]
    status = entries_by_device(module, 'status', tarvik, (EXIT_OK, 1, EXIT_NOT_FOUND))

    facts = []
    for drive in drives:
        fact = dict((field, drive.get(field)) for field in IDENTITY_FIELDS)
        fact['identified'] = bool(drive.get('identified'))
        if not fact['identified']:
            fact['error'] = drive.get('error')
        fact['health'] = health_verdict(health.get(drive['device'])) if fact['identified'] else dict(
            verdict='unread', reasons=[], warnings=[], error=drive.get('error'))
        if drive['device'] in status:
            entry = status[drive['device']]
            fact['snapshot'] = entry.get('snapshot') or dict(read=False, failure=entry.get('error', 'not read'))
        facts.append(fact)

    module.exit_json(changed=False, ansible_facts=dict(morrowkeep_drives=facts))


if __name__ == '__main__':
    main()
