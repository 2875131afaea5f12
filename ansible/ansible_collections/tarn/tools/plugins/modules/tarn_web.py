#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: tarn_web
short_description: Keep a Tarn module's web files at a bundle's or a list of files'
description:
  - Reads each file of the bundle (C(tarnctl inspect)) or of I(files) back from the module over
    HTTP; when the module already serves every one byte for byte nothing is sent.
  - Otherwise uploads the bundle, or the files bundled, through C(tarnctl web). An upload
    replaces all of the module's web files.
  - In check mode nothing is sent; the result names the files that differ.
version_added: 0.1.0
author: The Tarn tools authors (@tarn)
extends_documentation_fragment:
  - tarn.tools.common
options:
  bundle:
    description: A web bundle (C(.web)) built by C(tarnctl bundle).
    type: path
  files:
    description: Files to bundle and upload, each served under its own name without directories.
    type: list
    elements: path
  http_port:
    description: The port of the module's web server.
    type: int
    default: 80
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - Exactly one of I(bundle) and I(files) is required.
'''

EXAMPLES = r'''
- name: The line's operator pages
  tarn.tools.tarn_web:
    address: "{{ tarn_address }}"
    files:
      - web/index.htm
      - web/style.css
  delegate_to: "{{ site_gateway }}"
'''

RETURN = r'''
address:
  description: The module's address.
  returned: always
  type: str
stale_files:
  description: The files the module did not serve byte for byte (uploaded, or that would be in check mode).
  returned: success
  type: list
  elements: str
  sample: [/index.htm]
files:
  description: The files the module serves after the task, with their sizes and SHA-256.
  returned: success
  type: list
  elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarn.tools.plugins.module_utils import tarnctl


def main():
    options = dict(tarnctl.COMMON_ARGS)
    options.update(
        bundle=dict(type='path'),
        files=dict(type='list', elements='path'),
        http_port=dict(type='int', default=80),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True,
                           mutually_exclusive=[('bundle', 'files')], required_one_of=[('bundle', 'files')])
    params = module.params
    address = tarnctl.check_address(module)
    runner = tarnctl.Runner(module)
    try:
        wanted = tarnctl.web_files(runner, bundle=params['bundle'], files=params['files'])
        stale = tarnctl.stale_web_files(params, wanted, params['http_port'])
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, address=address)
    result = dict(changed=bool(stale), address=address, stale_files=stale, files=wanted)
    if module._diff and stale:
        result['diff'] = dict(before=''.join('%s (differs)\n' % name for name in stale),
                              after=''.join('%s %s\n' % (entry['name'], entry['sha256'])
                                            for entry in wanted if entry['name'] in stale),
                              before_header=address, after_header=address)
    if not stale or module.check_mode:
        module.exit_json(**result)
    paths = [params['bundle']] if params['bundle'] else params['files']
    arguments = ['web', address] + [tarnctl.positional(path) for path in paths]
    try:
        runner.run(arguments, params['timeout'])
    except tarnctl.TarnctlError as error:
        tarnctl.fail(module, error, address=address, stale_files=stale)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
