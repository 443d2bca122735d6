'''A stand-in of systemd's manager (org.freedesktop.systemd1) for python3-dbusmock.

It answers the calls the wizard's service manager makes, the way systemd 252 answers them:
ListUnits, ListUnitFiles, GetUnit, LoadUnit, StartUnit and StopUnit on the manager, and the
properties of org.freedesktop.systemd1.Unit and .Service on one object per unit. A start or stop
queues a job and then walks the unit through the steps given for it, each after its delay in
milliseconds; the job ends when a step reaches a settled state (active, inactive, failed). A unit
whose steps end in "deactivating" keeps its job and its sub-state for ever: it never stops.

Parameters (JSON, dbusmock's -p): {"units": [unit, ...], "virtual_clock": false, "unit_dir": ""}. With the
virtual clock the delays pass only when the test calls AdvanceClock(ms), so a test that sleeps on
a clock of its own sees exactly the steps due by then; otherwise they pass in real time.
A unit is a dictionary:
  name              "srvX.service" (required)
  description       default: the name
  active, sub       ActiveState and SubState; default "inactive" and "dead"
  file_state        UnitFileState; default "enabled"; "" for a unit without a unit file
  loaded            false: only on disk, absent from ListUnits until loaded; default true
  can_stop          CanStop; default true
  timeout_start_usec, timeout_stop_usec
                    default 90 s, systemd's own default
  stop, start       [[delay_ms, active, sub], ...]; default: at once to "deactivating" /
                    "activating", then after 50 ms to inactive/dead or active/running
  stop_loop, start_loop
                    n: after the last step the steps go on with step n again, after its delay (at
                    least 1 ms), for ever and with the same job, as systemd keeps the start job of
                    a unit caught in a restart loop. start [[0, "activating", "start"], [1000,
                    "activating", "auto-restart"], [1000, "activating", "start"]] with start_loop 1
                    changes its sub-state every second and never ends
  exec_start, user  the first ExecStart program and the User property

  load_state        LoadState; default "loaded" ("not-found": referred to, but without a file)

The "*.service" files of unit_dir, when given, are units too: read at start, as systemd reads its
unit files at boot, and again by Reload (systemd's daemon-reload), which adds each unit not yet
known: stopped, enabled, not loaded, as a unit just installed is.

Methods of org.freedesktop.DBus.Mock for the tests: AddService(json) installs one more unit as
above; RemoveService(name) takes its unit file away, as an uninstall and daemon-reload do (the
unit stays loaded as "not-found", and once stopped it is listed by nobody); AdvanceClock(ms) moves
the virtual clock on; SetState(name, active, sub) changes a unit behind the wizard's back;
FailCalls(method, times) makes the next `times` calls of the manager's method (ListUnits,
ListUnitFiles) fail with org.freedesktop.DBus.Error.NoReply, as a manager that does not answer
in time; JobLog() gives every StartUnit and StopUnit received, in order, as
"StopUnit srvX.service replace".
'''

import json
import os

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
UNIT_IFACE = 'org.freedesktop.systemd1.Unit'
SERVICE_IFACE = 'org.freedesktop.systemd1.Service'
SYSTEM_BUS = True

SETTLED = ('active', 'inactive', 'failed')
NO_JOB = dbus.Struct((dbus.UInt32(0), dbus.ObjectPath('/')), signature='uo')


def load(mock, parameters):
    mock.next_job_id = 1
    mock.units = {}       # unit name -> its settings, with 'path', 'loaded' and 'generation'
    mock.job_log = []
    mock.virtual_clock = bool(parameters.get('virtual_clock', False))
    mock.now_ms = 0
    mock.sequence = 0
    mock.pending = []     # (due in ms, order, action) on the virtual clock
    mock.unit_dir = parameters.get('unit_dir', '')
    mock.failing = {}     # manager method -> how many of its next calls fail
    for unit in parameters.get('units', []):
        add_unit(mock, unit)
    read_unit_dir(mock)


def unit_path(name):
    # systemd's escaping of a unit name into an object path
    escaped = ''.join(c if c.isalnum() and c.isascii() else f'_{ord(c):02x}' for c in name)
    return f'{MAIN_OBJ}/unit/{escaped}'


def add_unit(mock, settings):
    unit = dict(settings)
    name = unit['name']
    unit.setdefault('active', 'inactive')
    unit.setdefault('sub', 'dead')
    unit.setdefault('file_state', 'enabled')
    unit.setdefault('loaded', True)
    unit.setdefault('stop', [[0, 'deactivating', 'stop-sigterm'], [50, 'inactive', 'dead']])
    unit.setdefault('start', [[0, 'activating', 'start'], [50, 'active', 'running']])
    unit['path'] = unit_path(name)
    unit['generation'] = 0
    mock.units[name] = unit
    exec_start = []
    if unit.get('exec_start'):
        exec_start.append(dbus.Struct((unit['exec_start'], [unit['exec_start']], False,
                                       dbus.UInt64(0), dbus.UInt64(0), dbus.UInt64(0), dbus.UInt64(0),
                                       dbus.UInt32(0), dbus.Int32(0), dbus.Int32(0)),
                                      signature='sasbttttuii'))
    mock.AddObject(unit['path'], UNIT_IFACE, {
        'Id': name,
        'Names': dbus.Array([name], signature='s'),
        'Description': unit.get('description', name),
        'LoadState': unit.get('load_state', 'loaded'),
        'ActiveState': unit['active'],
        'SubState': unit['sub'],
        'UnitFileState': unit['file_state'],
        'FragmentPath': f'/etc/systemd/system/{name}' if unit['file_state'] else '',
        'CanStart': dbus.Boolean(True),
        'CanStop': dbus.Boolean(unit.get('can_stop', True)),
        'Job': NO_JOB,
    }, [])
    mockobject.objects[unit['path']].AddProperties(SERVICE_IFACE, {
        'TimeoutStartUSec': dbus.UInt64(unit.get('timeout_start_usec', 90_000_000)),
        'TimeoutStopUSec': dbus.UInt64(unit.get('timeout_stop_usec', 90_000_000)),
        'ExecStart': dbus.Array(exec_start, signature='(sasbttttuii)'),
        'User': unit.get('user', ''),
    })
    return unit


def unit_object(unit):
    return mockobject.objects[unit['path']]


def unit_props(unit):
    return unit_object(unit).props[UNIT_IFACE]


def set_state(unit, active, sub, job=None):
    # Straight into the properties: dbusmock's UpdateProperties cannot wrap the Job structure,
    # and the wizard does not follow PropertiesChanged anyway.
    props = unit_props(unit)
    props['ActiveState'] = dbus.String(active)
    props['SubState'] = dbus.String(sub)
    if job is not None:
        props['Job'] = job


def no_such_unit(name, what='not found'):
    return dbus.exceptions.DBusException(f'Unit {name} {what}.', name='org.freedesktop.systemd1.NoSuchUnit')


def find_unit(mock, name):
    unit = mock.units.get(str(name))
    if unit is None:
        raise no_such_unit(name)
    return unit


def schedule(mock, delay_ms, action):
    '''Runs the action after the delay, on the clock the stand-in was started with.'''
    if mock.virtual_clock:
        mock.pending.append((mock.now_ms + delay_ms, mock.sequence, action))
        mock.sequence += 1
    else:
        GLib.timeout_add(delay_ms, lambda: action() and False)


def run_job(mock, unit, steps, loop=None):
    '''Queues a job on the unit and walks it through the steps, again and again with loop; a newer
    job cancels the rest.'''
    job_id = mock.next_job_id
    mock.next_job_id += 1
    job_path = dbus.ObjectPath(f'{MAIN_OBJ}/job/{job_id}')
    unit['generation'] += 1
    generation = unit['generation']
    unit['loaded'] = True
    if not steps:
        return job_path  # already there: the job ends at once
    job = dbus.Struct((dbus.UInt32(job_id), job_path), signature='uo')
    unit_props(unit)['Job'] = job

    def apply(index):
        if unit['generation'] != generation:
            return
        _, active, sub = steps[index]
        set_state(unit, active, sub, NO_JOB if active in SETTLED else job)
        if index + 1 < len(steps):
            schedule(mock, int(steps[index + 1][0]), lambda: apply(index + 1))
        elif loop is not None and active not in SETTLED:
            schedule(mock, max(1, int(steps[loop][0])), lambda: apply(loop))

    # A first step without delay is taken before the reply, so that what the client reads right
    # after the call does not depend on which of the two the main loop serves first.
    if int(steps[0][0]) == 0:
        apply(0)
    else:
        schedule(mock, int(steps[0][0]), lambda: apply(0))
    return job_path


def fail_if_asked(mock, method):
    left = mock.failing.get(method, 0)
    if left > 0:
        mock.failing[method] = left - 1
        raise dbus.exceptions.DBusException(
            'Did not receive a reply. Possible causes include: the remote application did not send '
            'a reply, the message bus security policy blocked the reply, the reply timeout expired, '
            'or the network connection was broken.', name='org.freedesktop.DBus.Error.NoReply')


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='a(ssssssouso)')
def ListUnits(self):
    fail_if_asked(self, 'ListUnits')
    rows = []
    for name, unit in self.units.items():
        if not unit['loaded']:
            continue
        props = unit_props(unit)
        job_id, job_path = props['Job']
        job_type = ''
        if job_id:
            job_type = 'stop' if props['ActiveState'] in ('active', 'reloading', 'deactivating') else 'start'
        rows.append((name, props['Description'], props['LoadState'], props['ActiveState'], props['SubState'],
                     '', dbus.ObjectPath(unit['path']), dbus.UInt32(job_id), job_type,
                     dbus.ObjectPath(job_path)))
    return dbus.Array(rows, signature='(ssssssouso)')


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='a(ss)')
def ListUnitFiles(self):
    fail_if_asked(self, 'ListUnitFiles')
    rows = [(f'/etc/systemd/system/{name}', unit['file_state'])
            for name, unit in self.units.items() if unit['file_state']]
    return dbus.Array(rows, signature='(ss)')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def GetUnit(self, name):
    unit = self.units.get(str(name))
    if unit is None or not unit['loaded']:
        raise no_such_unit(name, 'not loaded')
    return dbus.ObjectPath(unit['path'])


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def LoadUnit(self, name):
    # systemd loads any name: one without a unit file comes back as "not-found".
    unit = self.units.get(str(name))
    if unit is None:
        unit = add_unit(self, {'name': str(name), 'file_state': '', 'load_state': 'not-found'})
    unit['loaded'] = True
    return dbus.ObjectPath(unit['path'])


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StartUnit(self, name, mode):
    self.job_log.append(f'StartUnit {name} {mode}')
    unit = find_unit(self, name)
    props = unit_props(unit)
    if props['LoadState'] == 'not-found':
        raise no_such_unit(name)
    if unit['file_state'] == 'masked':
        raise dbus.exceptions.DBusException(f'Unit {name} is masked.', name='org.freedesktop.systemd1.UnitMasked')
    steps = [] if props['ActiveState'] == 'active' else unit['start']
    return run_job(self, unit, steps, unit.get('start_loop'))


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StopUnit(self, name, mode):
    self.job_log.append(f'StopUnit {name} {mode}')
    unit = find_unit(self, name)
    props = unit_props(unit)
    if not props['CanStop']:
        raise dbus.exceptions.DBusException(
            f'Operation refused, unit {name} may be requested by dependency only '
            '(it is configured to refuse manual start/stop).',
            name='org.freedesktop.systemd1.OperationRefused')
    steps = [] if props['ActiveState'] in ('inactive', 'failed') else unit['stop']
    return run_job(self, unit, steps, unit.get('stop_loop'))


def read_unit_dir(mock):
    if not mock.unit_dir or not os.path.isdir(mock.unit_dir):
        return
    for name in sorted(os.listdir(mock.unit_dir)):
        if name.endswith('.service') and name not in mock.units:
            add_unit(mock, {'name': name, 'loaded': False})


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='')
def Reload(self):
    read_unit_dir(self)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def AddService(self, settings):
    add_unit(self, json.loads(str(settings)))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RemoveService(self, name):
    unit = find_unit(self, name)
    unit['file_state'] = ''
    props = unit_props(unit)
    props['LoadState'] = dbus.String('not-found')
    props['UnitFileState'] = dbus.String('')
    props['FragmentPath'] = dbus.String('')


@dbus.service.method(MOCK_IFACE, in_signature='su', out_signature='')
def FailCalls(self, method, times):
    self.failing[str(method)] = int(times)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def SetState(self, name, active, sub):
    set_state(find_unit(self, name), str(active), str(sub))


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def AdvanceClock(self, ms):
    target = self.now_ms + int(ms)
    while True:
        due = [entry for entry in self.pending if entry[0] <= target]
        if not due:
            break
        entry = min(due)
        self.pending.remove(entry)
        self.now_ms = entry[0]
        entry[2]()
    self.now_ms = target


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def JobLog(self):
    return dbus.Array(self.job_log, signature='s')
