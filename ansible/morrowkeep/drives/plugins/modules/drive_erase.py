#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: morrowkeep contributors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: drive_erase
short_description: Erases a drive, with a record of the erasure
description:
  - Runs C(morrowkeep-service erase METHOD DEVICE) on the managed host and returns its JSON
    document; with I(record), the record of the erasure is written on the managed host too.
  - Nothing is erased unless I(confirm=true); it alone passes the service's guard flag.
  - In check mode the service runs without its guard flag, so it identifies the drive, says what
    would be erased and sends nothing more.
  - C(changed) is true only when a drive was erased.
  - The service refuses a partition, a drive in use (mounted, swap, held) and a drive kind the
    method does not take; its error and exit status are in the failed result.
version_added: "1.1.0"
author:
  - morrowkeep contributors
options:
  service:
    description:
      - The service program on the managed host, a path or a name looked up in C(PATH).
    type: path
    default: morrowkeep-service
  device:
    description:
      - The whole drive, by any name the service takes (C(/dev/sdb), C(/dev/disk/by-id/...)).
    type: str
    required: true
  method:
    description:
      - C(secure) ATA security erase (SATA) or Format NVM with a user data or cryptographic erase
        (NVMe); C(overwrite) writes FFh over every sector (SATA); C(sanitize) NVMe Sanitize, or on
        SATA the sanitize of I(action); C(crypto-scramble) and C(block-erase) SATA sanitize.
    type: str
    required: true
    choices: [secure, overwrite, sanitize, crypto-scramble, block-erase]
  action:
    description:
      - The sanitize action, with I(method=sanitize).
    type: str
    choices: [block, crypto, overwrite]
  verify:
    description:
      - Read back after the erase (C(overwrite) and SATA C(secure)) every sector (C(full)) or one
        chunk in 100 (C(sample)). A difference fails the task.
    type: str
    choices: [none, full, sample]
    default: none
  crypto:
    description:
      - NVMe C(secure) only; a cryptographic erase rather than a user data erase.
    type: bool
    default: false
  master:
    description:
      - SATA C(secure) only, on a drive that holds a password; erase with the master password.
    type: bool
    default: false
  password_file:
    description:
      - SATA C(secure) only; a file on the managed host whose first line is the password.
      - The password is read by the service from the file; it never reaches a command line,
        the result or a log.
    type: path
  record:
    description:
      - A path on the managed host where the service writes the record of the erasure (JSON,
        mode 0600), made before anything is sent. Not written in check mode.
    type: path
  confirm:
    description:
      - Must be true for anything to be erased; false fails the task with nothing sent.
      - Not needed in check mode, which sends nothing.
    type: bool
    default: false
notes:
  - Supports check mode.
'''

EXAMPLES = r'''
- name: Erase a SATA drive with the security feature, keeping a record
  morrowkeep.drives.drive_erase:
    device: /dev/disk/by-id/ata-Tarvik_SSD_S1
    method: secure
    password_file: /root/erase.pw
    record: /var/lib/morrowkeep/records/S1.json
    verify: sample
    confirm: true

- name: Cryptographic erase of an NVMe controller's namespaces
  morrowkeep.drives.drive_erase:
    device: /dev/nvme0
    method: secure
    crypto: true
    confirm: true
'''

RETURN = r'''
would:
  description: What the service does, or would do, to the drive.
  returned: when the drive was identified
  type: str
device:
  description: The drive as the service identified it (model, serial, firmware...).
  returned: when the drive was identified
  type: dict
record:
  description: The record of the erasure, as the service wrote it to I(record).
  returned: when the erase ran
  type: dict
exit_status:
  description: The service's exit status.
  returned: when the service ran
  type: int
document:
  description: The service's JSON document, as it printed it.
  returned: when the service ran
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.morrowkeep.drives.plugins.module_utils.service import (
    SERVICE_ARGUMENT, GUARD_FLAG, EXIT_OK, EXIT_GUARD, run_service, fail_with_document)


def erase_arguments(params, check_mode):
    """The service's command line for the erase, without --json."""
    args = ['erase', params['method'], params['device']]
    if params['action']:
        args += ['--action', params['action']]
    if params['verify'] == 'full':
        args.append('--verify')
    elif params['verify'] == 'sample':
        args.append('--verify=sample')
    if params['crypto']:
        args.append('--crypto')
    if params['master']:
        args.append('--master')
    if params['password_file']:
        args += ['--password-file', params['password_file']]
    # The service makes the record file before it sends anything: none in check mode.
    if params['record'] and not check_mode:
        args += ['--record', params['record']]
    if not check_mode:
        args.append(GUARD_FLAG)
    return args


def main():
    module = AnsibleModule(
        argument_spec=dict(
            service=SERVICE_ARGUMENT,
            device=dict(type='str', required=True),
            method=dict(type='str', required=True,
                        choices=['secure', 'overwrite', 'sanitize', 'crypto-scramble', 'block-erase']),
            action=dict(type='str', choices=['block', 'crypto', 'overwrite']),
            verify=dict(type='str', choices=['none', 'full', 'sample'], default='none'),
            crypto=dict(type='bool', default=False),
            master=dict(type='bool', default=False),
            # A path, not a secret: the password stays in the file, which the service reads.
            password_file=dict(type='path', no_log=False),
            record=dict(type='path'),
            confirm=dict(type='bool', default=False),
        ),
        required_if=[('method', 'sanitize', ['action'])],
        supports_check_mode=True,
    )
    params = module.params
    if params['action'] and params['method'] != 'sanitize':
        module.fail_json(msg='action is for method sanitize; nothing was sent')
    if not module.check_mode and not params['confirm']:
        module.fail_json(msg='%s was not erased: confirm must be true; nothing was sent' % params['device'])

    status, document, stderr = run_service(module, erase_arguments(params, module.check_mode))
    result = dict(exit_status=status, document=document)
    for field in ('would', 'device', 'record'):
        if field in document:
            result[field] = document[field]

    if module.check_mode:
        # Without its guard flag the service stops after identifying the drive: what it would do.
        if status != EXIT_GUARD:
            fail_with_document(module, status, document, stderr, changed=False)
        module.exit_json(changed=True, msg='would erase %s: %s' % (params['device'], document.get('would', '')),
                         **result)
    if status != EXIT_OK or not document.get('succeeded'):
        fail_with_document(module, status, document, stderr, changed=False,
                           **dict((k, v) for k, v in result.items() if k not in ('exit_status', 'document')))
    module.exit_json(changed=True, msg='%s erased' % params['device'], **result)


if __name__ == '__main__':
    main()
