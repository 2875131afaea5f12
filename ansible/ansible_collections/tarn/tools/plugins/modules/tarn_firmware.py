#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: tarn_firmware
short_description: Bring a Tarn module to a boot file's firmware (and a web bundle)
description:
  - Reads the boot file offline (C(tarnctl inspect)) and the module's type and version
    (C(tarnctl info)); when the module already runs the boot file's version nothing is sent.
  - Otherwise C(tarnctl flash) uploads the file, checks it over HTTP, activates it, waits for
    the module to come back and reads its new version; the task fails when the module does
    not come back with the boot file's version.
  - With I(web), the bundle is uploaded too; when the firmware is current the bundle alone is
    uploaded, and only when the module does not already serve each of its files byte for byte.
  - A boot file for another module type, or an older version without I(allow_downgrade), fails
    the task before anything is sent.
  - In check mode nothing is sent; the result says what would be flashed.
  - Roll out over many modules with C(serial) and C(max_fail_percentage) in the play; each
    module is one host, so a failed module fails its own host only.
version_added: 0.1.0
author: The Tarn tools authors (@tarn)
extends_documentation_fragment:
  - tarn.tools.common
options:
  boot:
    description: The boot file (C(.bin)) to run, on the host that runs the task.
    type: path
    required: true
  web:
    description: A web bundle (C(.web)) to upload after the firmware.
    type: path
  allow_downgrade:
    description: Allow a boot file older than the module's firmware (within the same major number).
    type: bool
    default: false
  http_port:
    description: The port of the module's web server, where the uploaded files are read back.
    type: int
    default: 80
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
'''

EXAMPLES = r'''
- name: Firmware 1.10, five modules at a time, stop when more than a fifth fail
  hosts: line_presses
  gather_facts: false
  serial: 5
  max_fail_percentage: 20
  tasks:
    - name: Flash
      tarn.tools.tarn_firmware:
        address: "{{ tarn_address }}"
        boot: files/board-1.10.bin
        web: files/site.web
      delegate_to: "{{ site_gateway }}"
'''

RETURN = r'''
address:
  description: The module's address.
  returned: always
  type: str
from_version:
  description: The firmware version before the task.
  returned: when the module was read
  type: str
  sample: "1.9"
to_version:
  description: The firmware version after the task (the boot file's in check mode).
  returned: when the module was read
  type: str
  sample: "1.10"
flashed:
  description: What was (or in check mode would be) sent, C(boot) and/or C(web).
  returned: success
  type: list
  elements: str
stale_files:
  description: The bundle's files the module did not serve byte for byte.
  returned: when I(web) is given
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarn.tools.plugins.module_utils import tarnctl


def flash_failure(error):
    """The module's own failure from a flash summary, when its row names one."""
    document = error.document if isinstance(error.document, dict) else {}
    rows = document.get('modules') or []
    reason = rows[0].get('error') if rows and isinstance(rows[0], dict) else None
    if isinstance(reason, dict) and reason.get('message'):
        return tarnctl.TarnctlError(reason['message'], step=reason.get('step'), rc=error.rc)
    if isinstance(reason, str) and reason:
        return tarnctl.TarnctlError(reason, step=rows[0].get('step'), rc=error.rc)
    return error


def main():
    options = dict(tarnctl.COMMON_ARGS)
    options.update(
        boot=dict(type='path', required=True),
        web=dict(type='path'),
        allow_downgrade=dict(type='bool', default=False),
        http_port=dict(type='int', default=80),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    params = module.params
    address = params['address']
    result = dict(changed=False, address=address, flashed=[])
    try:
        boot = tarnctl.inspect(params, params['boot'])
        if boot.get('kind') != 'boot':
            raise tarnctl.TarnctlError("'%s' is not a boot file" % params['boot'], step='inspect')
        settings = tarnctl.info(params).get('settings') or {}
        result.update(from_version=settings.get('version'), to_version=settings.get('version'))
        if settings.get('type') != boot['type']:
            raise tarnctl.TarnctlError('%s: the boot file is for type %s, the module is type %s'
                                       % (address, boot['type'], settings.get('type')), step='check')
        current = tarnctl.version_tuple(settings.get('version'))
        target = tarnctl.version_tuple(boot['version'])
        if target < current and not params['allow_downgrade']:
            raise tarnctl.TarnctlError('%s: the boot file (%s) is older than the module\'s firmware (%s); '
                                       'allow_downgrade is false' % (address, boot['version'], settings.get('version')),
                                       step='check')
        flash_boot = target != current
        flash_web = False
        if params['web']:
            wanted = tarnctl.web_files(params, bundle=params['web'])
            # New firmware is followed by the bundle anyway; otherwise only a stale one is sent.
            result['stale_files'] = [] if flash_boot else tarnctl.stale_web_files(params, wanted, params['http_port'])
            flash_web = flash_boot or bool(result['stale_files'])
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, **result)

    result['flashed'] = (['boot'] if flash_boot else []) + (['web'] if flash_web else [])
    if flash_boot:
        result['to_version'] = boot['version']
    result['changed'] = bool(result['flashed'])
    if module._diff and result['changed']:
        result['diff'] = dict(before='firmware %s\n' % settings.get('version'),
                              after='firmware %s%s\n' % (result['to_version'], ' and web bundle' if flash_web else ''),
                              before_header=address, after_header=address)
    if not result['changed'] or module.check_mode:
        module.exit_json(**result)

    arguments = ['flash', address, '--http-port', str(params['http_port'])]
    if flash_boot:
        arguments += ['--boot', params['boot']]
    if flash_web:
        arguments += ['--web', params['web']]
    if params['allow_downgrade']:
        arguments.append('--allow-downgrade')
    try:
        document = tarnctl.run(params['tarnctl_path'], arguments, params['timeout'])
        row = (document.get('modules') or [{}])[0]
        if flash_boot:
            result['to_version'] = row.get('to')
            if row.get('to') != boot['version']:
                raise tarnctl.TarnctlError('%s came back with version %s, not %s'
                                           % (address, row.get('to'), boot['version']), step='version')
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, flash_failure(error), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
