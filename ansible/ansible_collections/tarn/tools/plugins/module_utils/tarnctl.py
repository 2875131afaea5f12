# -*- coding: utf-8 -*-
# Runs tarnctl and reads its JSON: the one place in this collection that does.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import hashlib
import json
import os
import subprocess

from urllib.error import HTTPError, URLError
from urllib.request import ProxyHandler, build_opener

# The options every module takes, merged into its own options.
COMMON_ARGS = dict(
    address=dict(type='str', required=True),
    timeout=dict(type='float'),
    tarnctl_path=dict(type='path', default='tarnctl'),
)

SETTING_KEYS = ('baud', 'flow', 'timeout', 'ip', 'mask', 'name')


class TarnctlError(Exception):
    """tarnctl failed: its message, the step it failed at, and its exit status."""

    def __init__(self, message, step=None, rc=None, document=None):
        super(TarnctlError, self).__init__(message)
        self.message = message
        self.step = step
        self.rc = rc
        self.document = document


def _spawn(argv):
    try:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
    except OSError as error:
        raise TarnctlError('cannot run %s: %s' % (argv[0], error.strerror), step='run', rc=None)
    out, err = process.communicate()
    return process.returncode, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace')


def run(tarnctl_path, arguments, timeout=None):
    """Runs `tarnctl ARGUMENTS --json [--timeout MS]` and returns its JSON document.

    A failure raises TarnctlError with tarnctl's own message: from the document's
    "error": {"message", "step"} when there is one, else from standard error.
    """
    argv = [tarnctl_path] + list(arguments) + ['--json']
    if timeout is not None:
        argv += ['--timeout', str(int(round(timeout * 1000)))]
    rc, out, err = _spawn(argv)
    document = None
    if out.strip():
        try:
            document = json.loads(out)
        except ValueError:
            document = None
    if rc == 0:
        if not isinstance(document, dict):
            raise TarnctlError('tarnctl %s printed no JSON document' % arguments[0], step='output', rc=rc)
        return document
    error = document.get('error') if isinstance(document, dict) else None
    if isinstance(error, dict) and error.get('message'):
        raise TarnctlError(error['message'], step=error.get('step'), rc=rc, document=document)
    # Older documents (flash) name the failure per module; otherwise standard error holds it.
    lines = [line for line in err.splitlines() if line.strip() and not line.startswith('Try ')]
    message = '; '.join(lines) or ('tarnctl %s failed with exit status %d' % (arguments[0], rc))
    step = error if isinstance(error, str) else None
    raise TarnctlError(message, step=step, rc=rc, document=document)


def fail(module, error, **facts):
    """Ends the task as failed with tarnctl's message and step."""
    module.fail_json(msg=error.message, step=error.step, rc=error.rc, **facts)


def info(params):
    """The module's settings, I/O and supply, as `tarnctl info` reads them."""
    return run(params['tarnctl_path'], ['info', params['address']], params['timeout'])


def inspect(params, path):
    """What a boot file or bundle holds, offline."""
    return run(params['tarnctl_path'], ['inspect', path], None)


def scan(tarnctl_path, interfaces=None, timeout=None, ranges=None, rate=None):
    """The modules that answer a scan or a sweep, each with "address" (older tarnctl: "ip")."""
    arguments = ['scan']
    for interface in interfaces or []:
        arguments += ['--interface', interface]
    for address_range in ranges or []:
        arguments += ['--range', address_range]
    if rate is not None:
        arguments += ['--rate', str(rate)]
    document = run(tarnctl_path, arguments, timeout)
    modules = []
    for row in document.get('modules') or []:
        row = dict(row)
        if not row.get('address'):
            row['address'] = row.get('ip')
        modules.append(row)
    return modules, document.get('errors') or []


def version_tuple(text):
    """'1.10' -> (1, 10); versions compare by number, not as text."""
    try:
        major, minor = str(text).split('.', 1)
        return int(major), int(minor)
    except (ValueError, AttributeError):
        raise TarnctlError('cannot read the version %r' % (text,), step='version')


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as handle:
        for block in iter(lambda: handle.read(65536), b''):
            digest.update(block)
    return digest.hexdigest().upper()


def served_sha256(address, http_port, name, timeout):
    """The SHA-256 of what the module serves under NAME over HTTP, or None when it does not."""
    url = 'http://%s:%d%s' % (address, http_port, name)
    # Straight to the module: a proxy of the gateway's environment cannot reach its network.
    opener = build_opener(ProxyHandler({}))
    try:
        response = opener.open(url, timeout=timeout or 5)
        try:
            return hashlib.sha256(response.read()).hexdigest().upper()
        finally:
            response.close()
    except HTTPError:
        return None
    except (URLError, OSError) as error:
        raise TarnctlError('%s: cannot read %s over HTTP: %s' % (address, name, getattr(error, 'reason', error)),
                           step='http')


def web_files(params, bundle=None, files=None):
    """The files a bundle or a list of files puts on the module: [{"name", "size", "sha256"}]."""
    if bundle:
        document = inspect(params, bundle)
        if document.get('kind') != 'bundle':
            raise TarnctlError("'%s' is not a web bundle" % bundle, step='inspect')
        return document.get('files') or []
    listed = []
    for path in files or []:
        if not os.path.isfile(path):
            raise TarnctlError("cannot read '%s'" % path, step='files')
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
