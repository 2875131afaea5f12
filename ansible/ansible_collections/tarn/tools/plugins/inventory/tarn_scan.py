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
  - A scan that fails (tarnctl not found, no interface could broadcast, a sweep request could not
    be sent) fails the inventory source with tarnctl's message. Ansible itself then only warns
    and goes on without the source unless C(any_unparsed_is_failed) is set (section
    C([inventory]) of C(ansible.cfg), or C(ANSIBLE_INVENTORY_ANY_UNPARSED_IS_FAILED=true)); set
    it for scheduled runs, so that a failed scan fails the run instead of running on no hosts.
  - A module that answered wrongly is left out with a warning; the others are listed.
  - With I(cache), the modules found are kept in Ansible's inventory cache and read back from
    it until it expires, without a scan; C(ansible-playbook --flush-cache) scans again.
version_added: 0.1.0
author: The Tarn tools authors (@tarn)
extends_documentation_fragment:
  - constructed
  - inventory_cache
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
    description:
      - The tarnctl program to run, a name looked up on C(PATH) or, when it holds a C(/), a path
        (a relative one from the inventory file's folder).
    type: str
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

import os
import subprocess

from ansible.errors import AnsibleParserError
from ansible.module_utils.common.process import get_bin_path
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.inventory import BaseInventoryPlugin, Cacheable, Constructable
from ansible_collections.tarn.tools.plugins.module_utils import tarnctl


def execute(argv):
    # On the controller, without a module: the argument list runs as it is, never through a shell.
    try:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as error:
        raise tarnctl.TarnctlError('cannot run %s: %s' % (argv[0], error.strerror), step='run-tarnctl')
    out, err = process.communicate()
    return process.returncode, to_text(out, errors='surrogate_or_replace'), to_text(err, errors='surrogate_or_replace')


def find_on_path(name):
    try:
        return get_bin_path(name)
    except ValueError:
        raise tarnctl.TarnctlError("cannot find '%s' on PATH (%s); install tarnctl or set tarnctl_path"
                                   % (name, os.environ.get('PATH', '')), step='run-tarnctl')


class InventoryModule(BaseInventoryPlugin, Constructable, Cacheable):
    NAME = 'tarn.tools.tarn_scan'

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and path.endswith(('tarn_scan.yml', 'tarn_scan.yaml'))

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        cache_key = self.get_cache_key(path)
        use_cache = self.get_option('cache') and cache
        modules = None
        if use_cache:
            try:
                modules = self._cache[cache_key]
            except KeyError:
                modules = None
        if modules is None:
            modules = self.scan(path)
            if self.get_option('cache'):
                self._cache[cache_key] = modules
        self.populate(modules)

    def scan(self, path):
        try:
            program = tarnctl.program(self.get_option('tarnctl_path'), find_on_path, os.path.dirname(path))
            modules, errors = tarnctl.scan(program, execute, self.get_option('interfaces'), self.get_option('timeout'),
                                           self.get_option('ranges'), self.get_option('rate'))
        except tarnctl.TarnctlError as error:
            raise AnsibleParserError('tarn_scan: the scan failed: %s' % error.message)
        for error in errors:
            self.display.warning('tarn_scan: %s' % error)
        return [row for row in modules if row.get('address')]

    def populate(self, modules):
        strict = self.get_option('strict')
        for row in modules:
            host = row['address']
            self.inventory.add_host(host)
            variables = dict(tarn_address=host, tarn_mac=row.get('mac'), tarn_type=row.get('type'),
                             tarn_version=row.get('version'), tarn_name=row.get('name'),
                             tarn_interface=row.get('interface'))
            for key, value in variables.items():
                self.inventory.set_variable(host, key, value)
            self._set_composite_vars(self.get_option('compose'), variables, host, strict=strict)
            self._add_host_to_composed_groups(self.get_option('groups'), variables, host, strict=strict)
            self._add_host_to_keyed_groups(self.get_option('keyed_groups'), variables, host, strict=strict)
