#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: morrowkeep contributors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: drive_firmware
short_description: Updates a Tarvik SATA drive's controller firmware to a version
description:
  - Compares the drive's firmware revision, as C(morrowkeep-service scan) reports it, with
    I(version); when they differ, runs C(morrowkeep-service firmware update DEVICE IMAGE).
  - The drive may go on reporting its old revision until its next power cycle (C(restart_needed));
    any revision but the old one or I(version) after the update fails the task.
  - Unchanged, with nothing sent, when the drive already runs I(version).
  - Only Tarvik drives are updated; another maker's drive fails the task with nothing sent.
  - In check mode it runs the image's header check (C(firmware check)) and the service's own
    checks of the drive and its settings (the update without its guard flag, which identifies
    the drive and stops), and sends nothing more.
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
      - The drive, by its node or its C(/dev/disk/by-id) name as C(scan) lists them.
    type: str
    required: true
  image:
    description:
      - The firmware image (FW.BIN) on the managed host.
    type: path
    required: true
  version:
    description:
      - The firmware revision the image carries, as the drive reports it once updated.
    type: str
    required: true
  config:
    description:
      - The service's configuration file on the managed host (unlock signature, info block
        settings); the service's default, C(/etc/morrowkeep/service.conf), when not given.
    type: path
notes:
  - Supports check mode.
'''

EXAMPLES = r'''
- name: Bring a drive to SFP10A06
  morrowkeep.drives.drive_firmware:
    device: /dev/disk/by-id/ata-Tarvik_SSD_S1
    image: /var/tmp/SFP10A06.BIN
    version: SFP10A06
'''

RETURN = r'''
firmware_before:
  description: The drive's firmware revision before the task.
  returned: when the drive was found
  type: str
firmware_after:
  description: The drive's firmware revision after the update.
  returned: when the update ran
  type: str
would:
  description: What the update does to the drive, as the service says it.
  returned: when the service identified the drive for an update
  type: str
check:
  description: The image check's document (C(firmware check)).
  returned: in check mode, when the image was checked
  type: dict
restart_needed:
  description: true when the drive still reports its old revision; it runs I(version) after its
    next power cycle.
  returned: when the update ran
  type: bool
exit_status:
  description: The update's exit status.
  returned: when the update ran
  type: int
document:
  description: The update's JSON document, as the service printed it.
  returned: when the update ran
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.morrowkeep.drives.plugins.module_utils.service import (
    SERVICE_ARGUMENT, GUARD_FLAG, EXIT_OK, EXIT_GUARD, run_service, fail_with_document, scan_drives,
    find_drive)


def scanned_drive(module, name):
    """The drive `name` stands for, identified, as scan lists it."""
    drive = find_drive(scan_drives(module), name)
    if drive is None:
        module.fail_json(msg='%s is not among the drives scan lists; nothing was sent' % name)
    if not drive.get('identified'):
        module.fail_json(msg='%s could not be identified: %s; nothing was sent' % (name, drive.get('error')))
    return drive


def main():
    module = AnsibleModule(
        argument_spec=dict(
            service=SERVICE_ARGUMENT,
            device=dict(type='str', required=True),
            image=dict(type='path', required=True),
            version=dict(type='str', required=True),
            config=dict(type='path'),
        ),
        supports_check_mode=True,
    )
    params = module.params
    name = params['device']
    version = params['version'].strip()

    drive = scanned_drive(module, name)
    before = drive.get('firmware', '').strip()
    if before == version:
        module.exit_json(changed=False, firmware_before=before, msg='%s already runs %s' % (name, version))
    # The update speaks the controller's vendor commands, which go to Tarvik drives only.
    if not drive.get('tarvik'):
        module.fail_json(msg='%s (%s) is not a Tarvik drive; nothing was sent' % (name, drive.get('model')),
                         firmware_before=before)

    update = ['firmware', 'update', name, params['image']]
    if params['config']:
        update += ['--config', params['config']]

    if module.check_mode:
        status, check, stderr = run_service(module, ['firmware', 'check', params['image']])
        if status != EXIT_OK:
            fail_with_document(module, status, check, stderr, firmware_before=before)
        # Without its guard flag the update reads its settings, checks the image and the drive
        # (whole disk, not in use) and stops after identifying it.
        status, document, stderr = run_service(module, update)
        if status != EXIT_GUARD:
            fail_with_document(module, status, document, stderr, firmware_before=before, check=check)
        module.exit_json(changed=True, firmware_before=before, check=check, would=document.get('would'),
                         exit_status=status, document=document,
                         msg='would update %s from %s to %s' % (name, before, version))

    status, document, stderr = run_service(module, update + [GUARD_FLAG])
    result = dict(firmware_before=before, exit_status=status, document=document)
    if 'would' in document:
        result['would'] = document['would']
    if status != EXIT_OK or not document.get('succeeded'):
        fail_with_document(module, status, document, stderr, changed=False, **dict(
            (k, v) for k, v in result.items() if k not in ('exit_status', 'document')))
    # The drive reports the image's revision once it runs the new code, which may take its next
    # power cycle; any other revision is a failure.
    after = scanned_drive(module, name).get('firmware', '').strip()
    result['firmware_after'] = after
    result['restart_needed'] = after != version
    if after not in (version, before):
        module.fail_json(msg='%s reports firmware %s after the update, neither %s nor %s' % (
            name, after, before, version), changed=True, **result)
    module.exit_json(changed=True, msg='%s updated from %s to %s%s' % (
        name, before, version, '; it runs it after its next power cycle' if result['restart_needed'] else ''),
        **result)


if __name__ == '__main__':
    main()
