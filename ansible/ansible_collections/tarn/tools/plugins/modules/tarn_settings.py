#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: tarn_settings
short_description: Keep a Tarn module's settings at the values given
description:
  - Asks tarnctl first (C(tarnctl set --plan), which reads the settings and writes nothing) which
    of I(settings) differ from the module's, compared as tarnctl normalises them (a name with
    its padding trimmed, addresses in plain dotted form); then writes, through C(tarnctl set),
    only those. tarnctl reads them back and the task fails when the module does not show a
    value written.
  - Settings not named are left as they are.
  - A value tarnctl refuses (a name longer than 16 characters, a timeout of 1 to 29) fails the
    task with tarnctl's message before anything is written, in check mode too.
  - In check mode nothing is written; the result says what would change.
  - In diff mode the settings are shown before and after.
  - An address (I(settings.ip)) takes effect at the module's next reset.
version_added: 0.1.0
author: The Tarn tools authors (@tarn)
extends_documentation_fragment:
  - tarn.tools.common
options:
  settings:
    description:
      - The settings to keep. Any of them; the others are left alone.
    type: dict
    required: true
    suboptions:
      baud:
        description: Serial port speed.
        type: int
        choices: [4800, 9600, 19200, 38400, 57600, 115200]
      flow:
        description: Hardware flow control on the serial port.
        type: bool
      timeout:
        description: Connection timeout in seconds, C(0) for never, else 30 to 255.
        type: int
      ip:
        description: The module's address, dotted (taken at its next reset).
        type: str
      mask:
        description: The network mask, dotted.
        type: str
      name:
        description: The module's name, up to 16 Latin-1 characters.
        type: str
  save:
    description:
      - Also store the settings written as the module's user settings (C(tarnctl set --save)).
      - Nothing is stored when no setting differs.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
'''

EXAMPLES = r'''
- name: The line's serial baseline, stored as user settings
  tarn.tools.tarn_settings:
    address: "{{ tarn_address }}"
    settings:
      baud: 19200
      flow: false
      timeout: 60
      name: "{{ inventory_hostname_short }}"
    save: true
  delegate_to: "{{ site_gateway }}"
'''

RETURN = r'''
address:
  description: The module's address.
  returned: always
  type: str
changes:
  description: The settings that differed, with the value written (or that would be, in check mode), as tarnctl shows it.
  returned: success
  type: dict
  sample: {baud: 19200, name: Press 4}
settings:
  description: The module's settings after the task (as read back), or as they would be in check mode.
  returned: success
  type: dict
  sample: {type: "1.3", version: "1.9", mac: 00-0A-1B-00-00-01, baud: 19200, flow: false,
           timeout: 60, ip: 192.168.16.100, mask: 255.255.255.0, name: Press 4}
saved:
  description: Whether the settings were stored as user settings.
  returned: success
  type: bool
takes_effect:
  description:
    - C(next-reset) when I(settings.ip) or I(settings.mask) is among the values (the module answers
      at its present address until then), else C(now).
  returned: success
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarn.tools.plugins.module_utils import tarnctl


def argument(key, value):
    if key == 'flow':
        return 'flow=%s' % ('on' if value else 'off')
    return '%s=%s' % (key, value)


def main():
    # The rates here and the limits in DOCUMENTATION restate the tools' variable table;
    # tests/protocol/tst_catalogue.cpp compares them with it.
    options = dict(tarnctl.COMMON_ARGS)
    options.update(
        settings=dict(type='dict', required=True, options=dict(
            baud=dict(type='int', choices=[4800, 9600, 19200, 38400, 57600, 115200]),
            flow=dict(type='bool'),
            timeout=dict(type='int'),
            ip=dict(type='str'),
            mask=dict(type='str'),
            name=dict(type='str'),
        )),
        save=dict(type='bool', default=False),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    params = module.params
    address = tarnctl.check_address(module)
    wanted = [argument(key, params['settings'][key]) for key in tarnctl.SETTING_KEYS
              if params['settings'].get(key) is not None]
    runner = tarnctl.Runner(module)
    try:
        planned = runner.run(['set', '--plan', address] + wanted, params['timeout'])
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, address=address)

    before = planned.get('settings') or {}
    changes = dict((change['key'], change.get('to')) for change in planned.get('changes') or [])
    after = dict(before)
    after.update(changes)
    result = dict(changed=bool(changes), address=address, changes=changes, settings=after, saved=False,
                  takes_effect=planned.get('takesEffect'))
    if module._diff:
        result['diff'] = dict(before=dict((key, before.get(key)) for key in tarnctl.SETTING_KEYS),
                              after=dict((key, after.get(key)) for key in tarnctl.SETTING_KEYS),
                              before_header='%s settings' % address, after_header='%s settings' % address)
    if not changes or module.check_mode:
        module.exit_json(**result)

    arguments = ['set', address] + [argument(key, params['settings'][key]) for key in tarnctl.SETTING_KEYS
                                    if key in changes]
    if params['save']:
        arguments.append('--save')
    try:
        document = runner.run(arguments, params['timeout'])
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, address=address, changes=changes)
    result['settings'] = document.get('settings') or after
    result['saved'] = bool(document.get('saved'))
    result['takes_effect'] = document.get('takesEffect', result['takes_effect'])
    module.exit_json(**result)


if __name__ == '__main__':
    main()
