#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: tarn_info
short_description: Read a Tarn module's settings and I/O values
description:
  - Reads the type, firmware version, settings, I/O lines and A/D values of one Tarn Ethernet
    I/O module through C(tarnctl info).
  - Never changes anything on the module.
version_added: 0.1.0
author: The Tarn tools authors (@tarn)
extends_documentation_fragment:
  - tarn.tools.common
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
'''

EXAMPLES = r'''
- name: Read a module
  tarn.tools.tarn_info:
    address: 192.168.16.100
  register: module

- name: Show its firmware version
  ansible.builtin.debug:
    msg: "{{ module.settings.version }}"
'''

RETURN = r'''
address:
  description: The module's address.
  returned: always
  type: str
  sample: 192.168.16.100
settings:
  description: The module's identity and settings.
  returned: success
  type: dict
  contains:
    type: {description: The module type, e.g. C(1.3); C(8.0) is the box., type: str}
    version: {description: The firmware version, e.g. C(1.9)., type: str}
    mac: {description: The MAC address, upper-case hex., type: str}
    baud: {description: Serial port speed., type: int}
    flow: {description: Hardware flow control on the serial port., type: bool}
    timeout: {description: Connection timeout in seconds (0 never)., type: int}
    ip: {description: The stored address., type: str}
    mask: {description: The stored network mask., type: str}
    name: {description: The module's name., type: str}
  sample: {type: "1.3", version: "1.9", mac: 00-0A-1B-00-00-01, baud: 9600, flow: false,
           timeout: 60, ip: 192.168.16.100, mask: 255.255.255.0, name: Tarn sim 1}
io:
  description: The I/O lines and A/D values, in the shape of C(tarnctl info --json) for the module's view (board or box).
  returned: success
  type: dict
supply:
  description: The box's supply voltage and warnings; absent on boards.
  returned: when the module reports it
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarn.tools.plugins.module_utils import tarnctl


def main():
    module = AnsibleModule(argument_spec=dict(tarnctl.COMMON_ARGS), supports_check_mode=True)
    tarnctl.check_address(module)
    try:
        document = tarnctl.Runner(module).info()
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, address=module.params['address'])
    module.exit_json(changed=False, address=module.params['address'], settings=document.get('settings'),
                     io=document.get('io'), supply=document.get('supply'))


if __name__ == '__main__':
    main()
