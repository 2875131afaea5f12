# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: tarn_scan
short_description: The Tarn modules that answer a scan, as hosts
description:
  - Runs C(tarnctl scan) on the machine that runs Ansible and makes each module found a host
    named by its address, with C(tarn_address), C(tarn_mac), C(tarn_type), C(tarn_version)
    and C(tarn_name).
  - Groups them by type and by version through I(keyed_groups) (by default
    C(tarn_type_1_3), C(tarn_version_1_9) and the like), and through I(groups) and I(compose).
  - Read from an inventory file whose name ends in C(tarn_scan.yml) or C(tarn_scan.yaml).
version_added: 0.1.0
author: The Tarn tools authors (@tarn)
extends_documentation_fragment:
  - constructed
options:
  plugin:
    description: The name of this plugin, so that Ansible picks it for the file.
    required: true
    choices: [tarn.tools.tarn_scan]
  interfaces:
    description:
      - The interfaces to scan out of (tarnctl's C(--interface)); every IPv4 interface that is
        up when empty.
    type: list
    elements: str
    default: []
  ranges:
    description:
      - Address ranges to sweep with unicast discovery requests (tarnctl's C(--range)), for
        modules behind routers that no broadcast reaches; CIDR (C(10.20.0.0/22)) or
        first-last. With I(ranges) alone nothing is broadcast; with I(interfaces) as well, both run.
    type: list
    elements: str
    default: []
  rate:
    description: Discovery requests per second in a sweep (tarnctl's C(--rate)); tarnctl's default when unset.
    type: int
  timeout:
    description: How long, in seconds, to listen for answers.
    type: float
  tarnctl_path:
    description: The tarnctl program to run, a path or a name looked up on C(PATH).
    type: path
    default: tarnctl
  keyed_groups:
    description: Groups from the host variables; by default one per type and one per version.
    type: list
    elements: dict
    default:
      - key: tarn_type
        prefix: tarn_type
      - key: tarn_version
        prefix: tarn_version
'''

EXAMPLES = r'''
# plant.tarn_scan.yml
plugin: tarn.tools.tarn_scan
interfaces: [eth1]
ranges: [10.20.0.0/22, 10.30.4.10-10.30.4.60]
groups:
  boxes: tarn_type == "8.0"
'''

from ansible.errors import AnsibleParserError
from ansible.plugins.inventory import BaseInventoryPlugin, Constructable
from ansible_collections.tarn.tools.plugins.module_utils import tarnctl


class InventoryModule(BaseInventoryPlugin, Constructable):
    NAME = 'tarn.tools.tarn_scan'

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and path.endswith(('tarn_scan.yml', 'tarn_scan.yaml'))

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        try:
            modules, errors = tarnctl.scan(self.get_option('tarnctl_path'), self.get_option('interfaces'),
                                           self.get_option('timeout'), self.get_option('ranges'),
                                           self.get_option('rate'))
        except tarnctl.TarnctlError as error:
            raise AnsibleParserError('tarn_scan: %s' % error.message)
        for error in errors:
            self.display.warning('tarn_scan: cannot scan on %s' % error)
        strict = self.get_option('strict')
        for row in modules:
            host = row.get('address')
            if not host:
                continue
            self.inventory.add_host(host)
            variables = dict(tarn_address=host, tarn_mac=row.get('mac'), tarn_type=row.get('type'),
                             tarn_version=row.get('version'), tarn_name=row.get('name'),
                             tarn_interface=row.get('interface'))
            for key, value in variables.items():
                self.inventory.set_variable(host, key, value)
            self._set_composite_vars(self.get_option('compose'), variables, host, strict=strict)
            self._add_host_to_composed_groups(self.get_option('groups'), variables, host, strict=strict)
            self._add_host_to_keyed_groups(self.get_option('keyed_groups'), variables, host, strict=strict)
