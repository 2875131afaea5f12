# -*- coding: utf-8 -*-
# Runs tarnctl and reads its JSON: the one place in this collection that does.
#
# Modules run tarnctl through AnsibleModule.run_command (found with get_bin_path); the inventory
# plugin, which runs on the controller without a module, passes a runner of its own. Either way
# the command line is a list (never a shell), options carry their values after "=", and a
# positional value can never be taken for an option.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import hashlib
import json
import os
import re

from ansible.module_utils.six.moves.urllib.error import HTTPError, URLError
from ansible.module_utils.six.moves.urllib.parse import quote
from ansible.module_utils.urls import open_url

# The options every module takes, merged into its own options.
COMMON_ARGS = dict(
    address=dict(type='str', required=True),
    timeout=dict(type='float'),
    tarnctl_path=dict(type='str', default='tarnctl'),
)

SETTING_KEYS = ('baud', 'flow', 'timeout', 'ip', 'mask', 'name')

_DOTTED = re.compile(r'^[0-9]{1,3}(\.[0-9]{1,3}){3}$')


class TarnctlError(Exception):
    """tarnctl failed: its message, the step it failed at, and its exit status."""

    def __init__(self, message, step=None, rc=None, document=None):
        super(TarnctlError, self).__init__(message)
        self.message = message
        self.step = step
        self.rc = rc
        self.document = document


def program(name, find, relative_to=None):
    """The tarnctl to run: NAME looked up on PATH, or a path when it holds a slash.

    FIND(name) returns the full path of a program on PATH or raises; a relative path is taken
    from RELATIVE_TO (or the working folder).
    """
    name = str(name or 'tarnctl')
    if '/' not in name:
        return find(name)
    path = os.path.expanduser(name)
    if relative_to and not os.path.isabs(path):
        path = os.path.join(relative_to, path)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise TarnctlError("cannot run '%s': no such executable file" % path, step='run-tarnctl')
    return path


def positional(value):
    """VALUE as a positional argument that tarnctl cannot take for an option."""
    value = str(value)
    return './' + value if value.startswith('-') else value


def option(name, value):
    return '--%s=%s' % (name, value)


def parse(out):
    """tarnctl's standard output as a JSON document, or None when it holds none."""
    try:
        document = json.loads(out) if out and out.strip() else None
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def error_texts(document):
    """The messages of a document's "errors" (scan): each is {"message", "step"}."""
    entries = document.get('errors') if document else None
    return [str(entry.get('message') if isinstance(entry, dict) else entry) for entry in entries or []]


def failure(arguments, rc, document, err):
    """The TarnctlError for a run that ended with RC: tarnctl's own words.

    From the document's "error": {"message", "step"} when there is one, else from its "errors"
    (scan), else from standard error.
    """
    error = document.get('error') if document else None
    if isinstance(error, dict) and error.get('message'):
        return TarnctlError(error['message'], step=error.get('step'), rc=rc, document=document)
    lines = error_texts(document) or [line for line in (err or '').splitlines() if line.strip() and not line.startswith('Try ')]
    message = '; '.join(lines) or ('tarnctl %s failed with exit status %s' % (arguments[0], rc))
    return TarnctlError(message, step='usage' if rc == 2 else None, rc=rc, document=document)


def command_line(path, arguments, timeout=None):
    argv = [path] + list(arguments) + ['--json']
    if timeout is not None:
        argv.append(option('timeout', int(round(timeout * 1000))))
    return argv


class Runner(object):
    """tarnctl for a module: found with get_bin_path, run with run_command."""

    def __init__(self, module):
        self.module = module
        self.params = module.params
        try:
            self.path = program(self.params['tarnctl_path'], lambda name: module.get_bin_path(name, required=True))
        except TarnctlError as error:
            fail(module, error, address=self.params.get('address'))

    def call(self, arguments, timeout=None):
        """Runs `tarnctl ARGUMENTS --json [--timeout=MS]`: (exit status, document or None)."""
        # Values (a name with "$" or "~" in it) reach tarnctl as they are, never expanded.
        rc, out, err = self.module.run_command(command_line(self.path, arguments, timeout),
                                               expand_user_and_vars=False, errors='surrogate_then_replace')
        self.err = err
        return rc, parse(out)

    def run(self, arguments, timeout=None):
        """The document of a run that succeeded; a failure raises TarnctlError."""
        rc, document = self.call(arguments, timeout)
        if rc == 0 and document is not None:
            return document
        if rc == 0:
            raise TarnctlError('tarnctl %s printed no JSON document' % arguments[0], step='read-output', rc=rc)
        raise failure(arguments, rc, document, self.err)

    def info(self):
        """The module's settings, I/O and supply, as `tarnctl info` reads them."""
        return self.run(['info', self.params['address']], self.params['timeout'])

    def inspect(self, path):
        """What a boot file or bundle holds, offline."""
        return self.run(['inspect', positional(path)])


def check_address(module):
    """Fails the task unless `address` is a dotted IPv4 address (it is passed to tarnctl as is)."""
    address = module.params['address']
    if not _DOTTED.match(address or ''):
        module.fail_json(msg="'%s' is not a dotted IPv4 address" % address, step='usage', address=address)
    return address


def fail(module, error, **facts):
    """Ends the task as failed with tarnctl's message and step."""
    module.fail_json(msg=error.message, step=error.step, rc=error.rc, **facts)


def scan(path, execute, interfaces=None, timeout=None, ranges=None, rate=None):
    """The modules that answer a scan or a sweep, and the scan's own error lines.

    EXECUTE(argv) runs tarnctl and returns (rc, stdout, stderr). A scan that fails (tarnctl
    exits non-zero: no interface could broadcast, a sweep request could not be sent) raises
    TarnctlError; errors of single modules are returned with the modules.
    """
    arguments = ['scan']
    for interface in interfaces or []:
        arguments.append(option('interface', interface))
    for address_range in ranges or []:
        arguments.append(option('range', address_range))
    if rate is not None:
        arguments.append(option('rate', rate))
    rc, out, err = execute(command_line(path, arguments, timeout))
    document = parse(out)
    if rc != 0:
        raise failure(arguments, rc, document, err)
    if document is None:
        raise TarnctlError('tarnctl scan printed no JSON document', step='read-output', rc=rc)
    modules = []
    for row in document.get('modules') or []:
        row = dict(row)
        if not row.get('address'):
            row['address'] = row.get('ip')
        modules.append(row)
    return modules, error_texts(document)


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as handle:
        for block in iter(lambda: handle.read(65536), b''):
            digest.update(block)
    return digest.hexdigest().upper()


def served_sha256(address, http_port, name, timeout):
    """The SHA-256 of what the module serves under NAME over HTTP, or None when it does not."""
    url = 'http://%s:%d%s' % (address, http_port, quote(name))
    try:
        # Straight to the module: a proxy of the gateway's environment cannot reach its network.
        response = open_url(url, method='GET', timeout=timeout or 5, use_proxy=False, follow_redirects='none',
                            http_agent='tarn.tools', use_netrc=False)
        try:
            return hashlib.sha256(response.read()).hexdigest().upper()
        finally:
            response.close()
    except HTTPError:
        return None
    except (URLError, OSError) as error:
        raise TarnctlError('%s: cannot read %s over HTTP: %s' % (address, name, getattr(error, 'reason', error)),
                           step='read-web')


def web_files(runner, bundle=None, files=None):
    """The files a bundle or a list of files puts on the module: [{"name", "size", "sha256"}]."""
    if bundle:
        document = runner.inspect(bundle)
        if document.get('kind') != 'bundle':
            raise TarnctlError("'%s' is not a web bundle" % bundle, step='read-file')
        return document.get('files') or []
    listed = []
    for path in files or []:
        if not os.path.isfile(path):
            raise TarnctlError("cannot read '%s'" % path, step='read-file')
        listed.append(dict(name='/' + os.path.basename(path), size=os.path.getsize(path),
                           sha256=file_sha256(path)))
    return listed


def stale_web_files(params, wanted, http_port):
    """The names among WANTED that the module does not serve byte for byte."""
    stale = []
    for entry in wanted:
        served = served_sha256(params['address'], http_port, entry['name'], params['timeout'])
        if served != str(entry['sha256']).upper():
            stale.append(entry['name'])
    return stale
