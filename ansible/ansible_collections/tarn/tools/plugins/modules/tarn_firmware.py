#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: tarn_firmware
short_description: Bring a Tarn module to a boot file's firmware (and a web bundle)
description:
  - Asks tarnctl first (C(tarnctl flash --plan), which reads the module and sends nothing) whether
    the module takes the boot file, is already at its version, or refuses it; tarnctl alone
    applies the upgrade rules (module type, minimum version, file names, downgrades).
  - When the module already runs the boot file's version the firmware is left alone; with I(web)
    the bundle is then uploaded only when the module does not serve each of its files byte for
    byte.
  - Otherwise C(tarnctl flash) uploads the file, checks it over HTTP, activates it, resets the
    module, waits for it (at its stored address, when that differs) and reads its new version,
    then uploads the bundle. The task fails when the module does not come back with the boot
    file's version.
  - The boot image travels as a one-file web bundle, so it replaces the module's web pages. Give
    I(web) to upload the pages again, or I(web_pages=replace) to accept a module that serves only
    C(/hex.hex) afterwards; a task with neither fails before anything is read.
  - What the result reports (C(flashed), C(to_version), C(web_pages), C(changed)) is what
    tarnctl says happened; a file refused before anything is sent fails the task with
    C(changed=false).
  - In check mode nothing is sent; the result says what the plan would do.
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
    description:
      - A web bundle (C(.web)) to upload after the firmware, on the host that runs the task.
      - Exactly one of I(web) and I(web_pages) is required.
    type: path
  web_pages:
    description:
      - C(replace) accepts that the boot image replaces the module's web pages (tarnctl's
        C(--without-web)); afterwards the module serves only C(/hex.hex).
      - Exactly one of I(web) and I(web_pages) is required.
    type: str
    choices: [replace]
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

- name: Firmware alone, on modules whose pages nobody uses
  tarn.tools.tarn_firmware:
    address: "{{ tarn_address }}"
    boot: files/board-1.10.bin
    web_pages: replace
'''

RETURN = r'''
address:
  description: The module's address.
  returned: always
  type: str
from_version:
  description: The firmware version read before the task.
  returned: when the module was read
  type: str
  sample: "1.9"
to_version:
  description:
    - The version the module was verified to run after the flash; in check mode the boot file's,
      when the firmware would be flashed.
    - Absent when the firmware was not flashed.
  returned: when the firmware was flashed (or would be, in check mode)
  type: str
  sample: "1.10"
flashed:
  description:
    - What tarnctl reports done, C(boot) (the module runs the boot file's version) and/or
      C(web) (the bundle was uploaded whole); in check mode, what would be.
  returned: always
  type: list
  elements: str
web_pages:
  description:
    - The module's web pages as tarnctl reports them, C(kept), C(replaced) (by the bundle),
      C(replaced-by-boot-image) (only C(/hex.hex) is served) or C(unknown) (an upload began and
      did not finish); in check mode, what the plan would leave.
  returned: always
  type: str
  sample: replaced
new_address:
  description:
    - The stored address the module came back at (or, in check mode, will), when it differed from
      I(address); the task warns, since the inventory's address is then out of date.
  returned: when the module was read
  type: str
plan:
  description: The module's row of C(tarnctl flash --plan) (C(action) upgrade, skip or refuse, and C(reason)).
  returned: when the module was read
  type: dict
result:
  description: The module's C(result) in tarnctl's flash summary (C(upgraded), C(web-uploaded), C(failed)).
  returned: when tarnctl flash ran
  type: str
stale_files:
  description: The bundle's files the module did not serve byte for byte (checked when the firmware is current).
  returned: when I(web) is given and the firmware is current
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarn.tools.plugins.module_utils import tarnctl

NO_WEB = ('a boot file alone replaces the module\'s web pages (only /hex.hex is served afterwards): '
          'give web (a bundle to upload after it) or web_pages: replace')


def flash_arguments(params, boot):
    arguments = ['flash', params['address'], tarnctl.option('http-port', params['http_port'])]
    if boot:
        arguments += [tarnctl.option('boot', params['boot']), '--skip-current']
        if params['allow_downgrade']:
            arguments.append('--allow-downgrade')
        if not params['web']:
            arguments.append('--without-web')
    if params['web']:
        arguments.append(tarnctl.option('web', params['web']))
    return arguments


def only_row(document, error=None):
    # One address, one row; a document without one is tarnctl's own failure.
    rows = (document or {}).get('modules') or []
    if len(rows) == 1 and isinstance(rows[0], dict):
        return rows[0]
    raise error or tarnctl.TarnctlError('tarnctl flash printed no row for the module', step='read-output')


def plan(runner):
    # Exit 1 is a refusal, reported in the row; any other failure (usage, no document) is tarnctl's.
    arguments = flash_arguments(runner.params, boot=True)
    arguments.insert(1, '--plan')
    rc, document = runner.call(arguments, runner.params['timeout'])
    if rc not in (0, 1) or document is None:
        raise tarnctl.failure(arguments, rc, document, runner.err)
    return only_row(document, tarnctl.failure(arguments, rc, document, runner.err) if rc else None)


def flash(runner, boot, result):
    arguments = flash_arguments(runner.params, boot)
    rc, document = runner.call(arguments, runner.params['timeout'])
    row = only_row(document, tarnctl.failure(arguments, rc, document, runner.err))
    flashed = [part for part in row.get('flashed') or [] if part in ('boot', 'web')]
    result.update(flashed=flashed, changed=bool(row.get('changed')), web_pages=row.get('webPages'),
                  result=row.get('result'), new_address=row.get('newAddress'))
    if row.get('from'):
        result['from_version'] = row['from']
    result.pop('to_version', None)
    if 'boot' in flashed:
        result['to_version'] = row.get('to')
    error = row.get('error')
    if rc != 0 or not row.get('ok') or error:
        error = error if isinstance(error, dict) else {}
        raise tarnctl.TarnctlError(error.get('message') or 'tarnctl flash failed with exit status %s' % rc,
                                   step=error.get('step'), rc=rc, document=document)


def main():
    options = dict(tarnctl.COMMON_ARGS)
    options.update(
        boot=dict(type='path', required=True),
        web=dict(type='path'),
        web_pages=dict(type='str', choices=['replace']),
        allow_downgrade=dict(type='bool', default=False),
        http_port=dict(type='int', default=80),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True, mutually_exclusive=[('web', 'web_pages')])
    params = module.params
    address = tarnctl.check_address(module)
    result = dict(changed=False, address=address, flashed=[], web_pages='kept')
    if not params['web'] and params['web_pages'] != 'replace':
        module.fail_json(msg=NO_WEB, step='usage', **result)
    runner = tarnctl.Runner(module)
    try:
        row = plan(runner)
        result.update(plan=row, from_version=row.get('from'), new_address=row.get('newAddress'))
        if row.get('action') not in ('upgrade', 'skip'):
            raise tarnctl.TarnctlError(row.get('reason') or 'tarnctl refuses to flash the module', step='check')
        boot = row.get('action') == 'upgrade' and row.get('boot') is not False
        web = boot and bool(params['web'])
        if params['web'] and not boot:
            # New firmware is followed by the bundle anyway; otherwise only a stale one is sent.
            wanted = tarnctl.web_files(runner, bundle=params['web'])
            result['stale_files'] = tarnctl.stale_web_files(params, wanted, params['http_port'])
            web = bool(result['stale_files'])
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, **result)

    if module._diff and (boot or web):
        after = 'firmware %s' % (row.get('to') if boot else row.get('from'))
        after += ' and web bundle' if web else (', web pages replaced by the boot image' if boot else '')
        result['diff'] = dict(before='firmware %s\n' % row.get('from'), after=after + '\n',
                              before_header=address, after_header=address)
    if boot and row.get('newAddress'):
        module.warn('%s holds the address %s in its settings: it answers there after the reset; '
                    'change its tarn_address' % (address, row['newAddress']))
    if module.check_mode or not (boot or web):
        result.update(changed=boot or web, flashed=(['boot'] if boot else []) + (['web'] if web else []),
                      web_pages='replaced' if web else ('replaced-by-boot-image' if boot else 'kept'))
        if boot:
            result['to_version'] = row.get('to')
        module.exit_json(**result)

    try:
        flash(runner, boot, result)
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
