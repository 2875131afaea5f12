# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options every module of this collection takes.
    DOCUMENTATION = r'''
options:
  address:
    description:
      - The IPv4 address of the Tarn module.
      - The task runs where that address is reachable, usually C(localhost) or the site's
        gateway through C(delegate_to).
    type: str
    required: true
  timeout:
    description:
      - How long, in seconds, any one wait on the module may last (tarnctl's C(--timeout)).
      - When not given, tarnctl's default for the command.
    type: float
  tarnctl_path:
    description:
      - The tarnctl program to run on the host that runs the task, a name looked up on C(PATH)
        or, when it holds a C(/), a path.
    type: str
    default: tarnctl
requirements:
  - tarnctl on the host that runs the task
'''
