#!/usr/bin/env python3
"""An independent client of the driver host, written from WIRE.md and the
control protocol's tables: it starts the test host on a root of its own and
checks the GetVersion exchange byte for byte, QueryDevice and ListDevices,
a notice on its eventfd, FLUSH, bad frames, and an unknown token; and the
Windows 9x host's own road: "\\.\SCSIPORT" with the caller's flags, its
Win32 errors, and ring-0 handles of events from "\\.\VWIN32".

    host_client.py HOST            runs the tests against the host program
    host_client.py --win9x QVTARKEN
                                   runs the Windows 9x host's tests against
                                   "QVTARKEN start --platform 9x"
    host_client.py --units ROOT [PORT]
                                   prints the units of the host serving ROOT
                                   (on the port PORT, default \\\\.\\SCSI0:), one a
                                   line: address kind attached loaded path
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HOST = sys.argv.pop(1) if len(sys.argv) > 1 else None
WIN9X_HOST = sys.argv.pop(1) if HOST == '--win9x' else None

MAGIC, VERSION = 0x57545651, 1
OPEN, CLOSE, IOCTL, FLUSH, PENDING, REPLY = 1, 2, 3, 4, 0x81, 0x82
IN, INOUT, EVENT = 1, 2, 3
IOCTL_SCSI_MINIPORT = 0x0004D008
SIGNATURE = bytes([0x93, 0x46, 0x2A, 0xA3, 0xB2, 0x12, 0x29, 0x2E])
CONTROL_CODE = 0xCC015CD8
BLOCK_MAGIC = 0x8E8D627B
GENERIC_RW = 0xC0000000
OVERLAPPED, ONE_BUFFER = 1, 2
VWIN32_OPEN_VXD_HANDLE = 0x20


def win32_error(error):
    return 0xC0070000 | error


def unit(path, target, lun=0):
    return path << 8 | target << 16 | lun << 24


def frame(kind, request_id, payload, fds=0):
    return struct.pack('<IHHIII', MAGIC, VERSION, kind, request_id, len(payload), fds) + payload


def request(block):
    srb = struct.pack('<I', 28) + SIGNATURE + struct.pack('<IIII', 0, CONTROL_CODE, 0, len(block))
    return srb + block


def command(number, args=b''):
    return struct.pack('<IIii', BLOCK_MAGIC, number, 0, 0) + args


def token(slot, address=0x1230):
    return slot << 16 | (address & 0xFFFF)


class Peer:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 1

    def close(self):
        self.sock.close()

    def read_exact(self, n):
        data = b''
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError('closed')
            data += chunk
        return data

    def receive(self):
        magic, version, kind, rid, length, fds = struct.unpack('<IHHIII', self.read_exact(20))
        assert magic == MAGIC and version == VERSION and fds == 0
        return kind, rid, self.read_exact(length)

    def call(self, kind, payload, fds=()):
        rid = self.next_id
        self.next_id += 1
        data = frame(kind, rid, payload, len(fds))
        if fds:
            socket.send_fds(self.sock, [data[:20]], list(fds))
            self.sock.sendall(data[20:])
        else:
            self.sock.sendall(data)
        kinds = []
        while True:
            kind, got, body = self.receive()
            assert got == rid
            kinds.append(kind)
            if kind == REPLY:
                return kinds, decode_reply(body)

    def try_open(self, name, access=GENERIC_RW):
        encoded = name.encode()
        _, (status, handle, _, _) = self.call(OPEN, struct.pack('<II', access, len(encoded)) + encoded)
        return status, handle

    def open(self, name, access=GENERIC_RW):
        status, handle = self.try_open(name, access)
        assert status == 0, hex(status)
        return handle

    def ioctl(self, handle, data, buffers=(), fds=(), output=None, flags=0, code=IOCTL_SCSI_MINIPORT):
        output = len(data) if output is None else output
        payload = struct.pack('<IIIIHH', handle, code, len(data), output, len(buffers), flags) + data
        for tok, access, content in buffers:
            payload += struct.pack('<III', tok, access, len(content)) + content
        return self.call(IOCTL, payload, fds)


def decode_reply(body):
    status, info, n = struct.unpack_from('<III', body)
    output = body[12:12 + n]
    at = 12 + n
    count, = struct.unpack_from('<I', body, at)
    at += 4
    buffers = {}
    for _ in range(count):
        tok, access, length = struct.unpack_from('<III', body, at)
        at += 12
        assert access == INOUT
        buffers[tok] = body[at:at + length]
        at += length
    assert at == len(body)
    return status, info, output, buffers


def result(output):
    return struct.unpack_from('<iI', output, 28 + 8)


class HostTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='qvt-py-')
        env = dict(os.environ, QVT_ROOT=self.root)
        self.host = subprocess.Popen([HOST, 'start', '--root', self.root, '--foreground'],
                                     stdout=subprocess.PIPE, env=env)
        self.assertIn(b'serving', self.host.stdout.readline())
        self.path = os.path.join(self.root, 'run', 'qvtarken.sock')
        self.peer = Peer(self.path)
        self.port = self.peer.open('\\\\.\\SCSI0:')

    def tearDown(self):
        self.peer.close()
        self.host.terminate()
        self.assertEqual(self.host.wait(30), 0)
        subprocess.run(['rm', '-rf', self.root], check=True)

    def test_get_version_is_a_52_byte_exchange(self):
        data = request(command(0, struct.pack('<II', 0, 0)))
        self.assertEqual(data.hex(), '1c000000' '93462aa3b212292e' '00000000' 'd85c01cc' '00000000' '18000000'
                         '7b628d8e' '00000000' '00000000' '00000000' '00000000' '00000000')
        kinds, (status, info, output, _) = self.peer.ioctl(self.port, data)
        # The driver's control hook marks every request it takes pending; a
        # call without an OVERLAPPED, which could not see it, hears its reply
        # alone.
        self.assertEqual(kinds, [REPLY])
        self.assertEqual((status, info, len(output)), (0, 52, 52))
        self.assertEqual(result(output), (0, 0))
        self.assertEqual(struct.unpack_from('<I', output, 48)[0], 0x01000000)
        self.assertEqual(output[:36], data[:36])
        kinds, (status, _, overlapped, _) = self.peer.ioctl(self.port, data, flags=OVERLAPPED)
        self.assertEqual((kinds, status, overlapped), ([PENDING, REPLY], 0, output))

    def test_list_and_query_devices(self):
        entries = b'\xcc' * (26 * 10)
        data = request(command(10, struct.pack('<III', token(1), 26, 0)))
        _, (status, _, output, buffers) = self.peer.ioctl(self.port, data, [(token(1), INOUT, entries)])
        self.assertEqual((status, result(output)), (0, (0, 0)))
        self.assertEqual(struct.unpack_from('<I', output, 28 + 24)[0], 3)
        listed = buffers[token(1)]
        self.assertEqual(len(listed), 260)
        first = struct.unpack_from('<IIBB', listed, 10)
        self.assertEqual(first, (unit(0, 1), 1, 1, 1))
        self.assertEqual(listed[30:], entries[30:], 'entries beyond the count keep their bytes')

        record = b'\xab' * 325
        data = request(command(9, struct.pack('<II', unit(0, 0), token(1))))
        _, (status, _, output, buffers) = self.peer.ioctl(self.port, data, [(token(1), INOUT, record)])
        self.assertEqual(result(output), (0, 0))
        info = buffers[token(1)]
        self.assertEqual(struct.unpack_from('<II', info), (unit(0, 0), 0))
        self.assertEqual(info[65:65 + 19], b'Z:\\images\\disk.qvt\x00')
        self.assertEqual(info[14:65], bytes(51))

    def test_a_notice_arrives_on_the_eventfd(self):
        fd = os.eventfd(0, os.EFD_NONBLOCK)
        handle = 0x40000004
        data = request(command(16, struct.pack('<I', handle)))
        _, (status, _, output, _) = self.peer.ioctl(self.port, data, [(handle, EVENT, b'')], fds=[fd])
        self.assertEqual((status, result(output)), (0, (0, 0)))
        with self.assertRaises(BlockingIOError):
            os.eventfd_read(fd)
        block = bytes([2]) + bytes(79)
        data = request(command(100, struct.pack('<I', token(1))))
        _, (_, _, output, buffers) = self.peer.ioctl(self.port, data, [(token(1), INOUT, block)])
        self.assertEqual(result(output), (0, 0))
        self.assertEqual(buffers[token(1)][1], 1)
        deadline = time.time() + 5
        while True:
            try:
                self.assertGreaterEqual(os.eventfd_read(fd), 1)
                break
            except BlockingIOError:
                self.assertLess(time.time(), deadline)
                time.sleep(0.01)
        data = request(command(17, bytes(16)))
        _, (_, _, output, _) = self.peer.ioctl(self.port, data)
        self.assertEqual(struct.unpack_from('<IIII', output, 28 + 16), (unit(0, 1), 1, 150, 75))
        os.close(fd)

    def test_flush_reaches_only_devices_that_take_it(self):
        # The SCSI port takes no flush; a handle of no open is refused; the
        # connection serves on.
        _, (status, info, output, _) = self.peer.call(FLUSH, struct.pack('<I', self.port))
        self.assertEqual((status, info, output), (0xC0000010, 0, b''))
        _, (status, _, _, _) = self.peer.call(FLUSH, struct.pack('<I', self.port + 400))
        self.assertEqual(status, 0xC0000008)
        _, (status, _, output, _) = self.peer.ioctl(self.port, request(command(0, bytes(8))))
        self.assertEqual((status, result(output)), (0, (0, 0)))

    def test_bad_frames_close_only_their_own_connection(self):
        for bad in (b'\x00' * 40,
                    frame(CLOSE, 1, struct.pack('<I', 4))[:22],
                    frame(FLUSH, 1, struct.pack('<IB', 4, 0)),
                    struct.pack('<IHHIII', MAGIC, VERSION, CLOSE, 1, (64 << 20) + 2000, 0),
                    frame(PENDING, 1, b''),
                    frame(IOCTL, 1, struct.pack('<IIIII', 4, 0, 0, 0, 1) + struct.pack('<III', 0, 1, 0))):
            other = Peer(self.path)
            other.sock.sendall(bad)
            other.sock.shutdown(socket.SHUT_WR)
            other.sock.settimeout(5)
            try:
                self.assertEqual(other.sock.recv(1), b'')
            except ConnectionResetError:
                pass
            other.close()
        _, (status, _, output, _) = self.peer.ioctl(self.port, request(command(0, bytes(8))))
        self.assertEqual((status, result(output)), (0, (0, 0)))

    def test_an_unknown_token_fails_in_the_driver(self):
        data = request(command(9, struct.pack('<II', unit(0, 0), token(3))))
        _, (status, _, output, _) = self.peer.ioctl(self.port, data, [(token(1), INOUT, bytes(325))])
        self.assertEqual(status, 0)
        self.assertEqual(result(output)[0], -99977)


class Win9xHostTest(unittest.TestCase):
    """The real program with the Windows 9x driver on a root of its own."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='qvt-py9x-')
        env = dict(os.environ, QVT_ROOT=self.root)
        self.host = subprocess.Popen([WIN9X_HOST, 'start', '--platform', '9x', '--root', self.root, '--foreground'],
                                     stdout=subprocess.PIPE, env=env)
        self.assertIn(b'serving', self.host.stdout.readline())
        self.path = os.path.join(self.root, 'run', 'qvtarken.sock')
        self.peer = Peer(self.path)

    def tearDown(self):
        self.peer.close()
        self.host.terminate()
        self.assertEqual(self.host.wait(60), 0)
        subprocess.run(['rm', '-rf', self.root], check=True)

    def test_the_port_vxd_takes_the_drivers_requests_with_one_buffer_and_an_overlapped(self):
        # The port as Windows 9x names it, opened read-only; not NT's.
        self.assertEqual(self.peer.try_open('\\\\.\\SCSI0:')[0], 0xC0000034)
        port = self.peer.open('\\\\.\\SCSIPORT', 0x80000000)
        data = request(command(0, bytes(8)))
        kinds, (status, info, output, _) = self.peer.ioctl(port, data, flags=OVERLAPPED | ONE_BUFFER)
        self.assertEqual(kinds, [REPLY])
        self.assertEqual((status, info, result(output)), (0, 52, (0, 0)))
        self.assertEqual(struct.unpack_from('<I', output, 48)[0], 0x01000000)
        # A command for the worker (SetDeviceCount, of the units there are)
        # is kept, and completed through VWIN32.
        data = request(command(2, struct.pack('<II', 1, 1)))
        kinds, (status, info, output, _) = self.peer.ioctl(port, data, flags=OVERLAPPED | ONE_BUFFER)
        self.assertEqual((kinds, status, info, result(output)), ([PENDING, REPLY], 0, 52, (0, 0)))
        # Without an OVERLAPPED the driver refuses (87); with two buffers the
        # port answers itself (50); neither reaches the driver.
        for flags, error in ((ONE_BUFFER, 87), (OVERLAPPED, 50)):
            kinds, (status, info, output, _) = self.peer.ioctl(port, data, flags=flags)
            self.assertEqual((kinds, status, info, output), ([REPLY], win32_error(error), 0, b''))
        # An event among the registrations is no buffer of a command block.
        fd = os.eventfd(0)
        _, (status, _, _, _) = self.peer.ioctl(port, data, [(0x40000004, EVENT, b'')], fds=[fd],
                                               flags=OVERLAPPED | ONE_BUFFER)
        self.assertEqual(status, 0xC000000D)
        os.close(fd)
        _, (status, _, _, _) = self.peer.call(FLUSH, struct.pack('<I', port))
        self.assertEqual(status, 0xC0000010)
        _, (status, _, _, _) = self.peer.call(CLOSE, struct.pack('<I', port))
        self.assertEqual(status, 0)

    def test_vwin32_makes_ring0_handles_of_events_only(self):
        vwin32 = self.peer.open('\\\\.\\VWIN32', 0)
        fd = os.eventfd(0)
        read_end, write_end = os.pipe()

        def open_vxd_handle(descriptor):
            _, (status, info, output, _) = self.peer.ioctl(vwin32, b'', [(0x40000004, EVENT, b'')],
                                                           fds=[descriptor], output=4, code=VWIN32_OPEN_VXD_HANDLE)
            self.assertEqual((status, info), (0, 4))
            return struct.unpack('<I', output)[0]

        first = open_vxd_handle(fd)
        self.assertNotEqual(first, 0)
        self.assertNotIn(open_vxd_handle(fd), (0, first))
        self.assertEqual(open_vxd_handle(read_end), 0)
        _, (status, _, _, _) = self.peer.ioctl(vwin32, b'', output=4, code=2)
        self.assertEqual(status, win32_error(50))
        for descriptor in (fd, read_end, write_end):
            os.close(descriptor)

    def test_vwin32_runs_dos_ioctl_functions_alone(self):
        vwin32 = self.peer.open('\\\\.\\VWIN32', 0)

        def dos(eax, ebx=0, ecx=0):
            registers = struct.pack('<7I', ebx, 0, ecx, eax, 0, 0, 0)
            _, (status, info, output, _) = self.peer.ioctl(vwin32, registers, code=1)
            return status, output

        # A volume lock of drive C: is granted; an IOCTL the system does not
        # serve sets the carry with error 1; other DOS functions stay out.
        status, output = dos(0x440D, ebx=3, ecx=0x084A)
        self.assertEqual((status, struct.unpack('<7I', output)[6] & 1), (0, 0))
        status, output = dos(0x4400, ebx=3)
        self.assertEqual(status, 0)
        self.assertEqual((struct.unpack('<7I', output)[3], struct.unpack('<7I', output)[6] & 1), (1, 1))
        self.assertEqual(dos(0x3D00)[0], win32_error(50))

    def test_unknown_flags_close_the_connection(self):
        port = self.peer.open('\\\\.\\SCSIPORT', 0x80000000)
        data = request(command(0, bytes(8)))
        payload = struct.pack('<IIIIHH', port, IOCTL_SCSI_MINIPORT, len(data), len(data), 0, 4) + data
        self.peer.sock.sendall(frame(IOCTL, 9, payload))
        self.peer.sock.settimeout(5)
        try:
            self.assertEqual(self.peer.sock.recv(1), b'')
        except ConnectionResetError:
            pass


def print_units(root, port_name='\\\\.\\SCSI0:'):
    """The units as ListDevices and QueryDevice give them."""
    peer = Peer(os.path.join(root, 'run', 'qvtarken.sock'))
    port = peer.open(port_name)
    data = request(command(10, struct.pack('<III', token(1), 26, 0)))
    _, (status, _, output, buffers) = peer.ioctl(port, data, [(token(1), INOUT, bytes(260))])
    assert status == 0 and result(output) == (0, 0), (hex(status), result(output))
    count, = struct.unpack_from('<I', output, 28 + 24)
    for at in range(0, 10 * min(count, 26), 10):
        address, = struct.unpack_from('<I', buffers[token(1)], at)
        data = request(command(9, struct.pack('<II', address, token(1))))
        _, (status, _, output, info) = peer.ioctl(port, data, [(token(1), INOUT, bytes(325))])
        assert status == 0 and result(output) == (0, 0), (hex(status), result(output))
        record = info[token(1)]
        kind, attached, loaded = struct.unpack_from('<IBB', record, 4)
        path = record[65:65 + 260].split(b'\0', 1)[0].decode('latin-1')
        print('%08x %d %d %d %s' % (address, kind, attached, loaded, path))
    peer.close()


if __name__ == '__main__':
    if HOST == '--units':
        print_units(*sys.argv[1:3])
    elif WIN9X_HOST:
        unittest.main(defaultTest='Win9xHostTest')
    else:
        unittest.main(defaultTest='HostTest')
