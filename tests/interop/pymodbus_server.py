#!/usr/bin/python3
"""A pymodbus serial or Modbus TCP server that holds the counter's Modbus
map, for the engine's interop test.

Usage: pymodbus_server.py --port PATH [--framer rtu|ascii] [--unit N]
                          [--baud N] [--hr-size N] [--set NAME=VALUE]...
       pymodbus_server.py --tcp HOST:PORT [--unit N] [--hr-size N] [--set ...]
       pymodbus_server.py --check    (exit 0 when pymodbus can serve)

The map is written down here on its own, from the counter's register table:
holding registers 0..30, input registers 0..10, discrete inputs 0..1, coils
0..2; a 4-byte value is two registers, the low 16 bits first; the text of
"dev" and "ver" is four bytes, each register carrying bytes 1,0 then 3,2.
--set gives a value its start (a number; text for "dev" and "ver").
--hr-size shortens the holding-register block, so that reads past it meet
pymodbus's own "illegal data address" exception.

Prints "ready" once the port is open; with --tcp "ready PORT", PORT being the
one listened on (--tcp 127.0.0.1:0 takes a free one). On SIGTERM or SIGINT it stops and
prints the values it holds then, one "NAME=VALUE" line each in map order,
and a "log=" line with the function code of every reply it gave (exceptions
with bit 7 set; register replies with ":" and their register count).
Exit 0 on a clean stop, 1 when the port cannot be opened or pymodbus lacks
what is used here, 2 on bad usage, 77 when pymodbus or its serial packages are
not installed (1 instead when RN52_REQUIRE_PEERS is set).
"""
import argparse
import asyncio
import os
import signal
import sys

SKIP = 77
MISSING_OK = ("pymodbus", "serial", "serial_asyncio")

try:
    from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                    ModbusSlaveContext)
    from pymodbus.framer.ascii_framer import ModbusAsciiFramer
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
    from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
    import serial_asyncio  # noqa: F401  pymodbus 3.0 needs it for serial servers
except ImportError as e:
    # Only a package that is not installed at all is a reason to skip; a
    # pymodbus whose API moved is a failure to look at.
    missing = getattr(e, "name", None) in MISSING_OK
    print("pymodbus not usable: %s" % e, flush=True)
    sys.exit(SKIP if missing and not os.environ.get("RN52_REQUIRE_PEERS") else 1)

HR, IR, DI, CO = "hr", "ir", "di", "co"
# name, area, address, kind: u16, s32, u32, text (4 bytes), bit
MAP = [
    ("bPS", HR, 0, "u16"), ("Len", HR, 1, "u16"), ("PrtY", HR, 2, "u16"),
    ("Sbit", HR, 3, "u16"), ("A.Len", HR, 4, "u16"), ("Addr", HR, 5, "u16"),
    ("rS.dL", HR, 6, "u16"), ("dP", HR, 7, "u16"), ("inP", HR, 8, "u16"),
    ("oUt", HR, 9, "u16"), ("SPM", HR, 10, "u16"), ("rSt", HR, 11, "u16"),
    ("U1", HR, 12, "s32"), ("U2", HR, 14, "s32"), ("t1", HR, 16, "s32"),
    ("t2", HR, 18, "s32"), ("FdP", HR, 20, "u16"), ("F", HR, 21, "u32"),
    ("FrEq", HR, 23, "u16"), ("Cnt.t", HR, 24, "s32"), ("LoCK", HR, 26, "u16"),
    ("ind2", HR, 27, "u16"), ("brHt", HR, 28, "u16"), ("SiG", HR, 29, "u16"),
    ("PASS", HR, 30, "u16"),
    ("Ctr", IR, 0, "s32"), ("CEU", IR, 2, "s32"), ("StSt", IR, 4, "u16"),
    ("Cur", IR, 5, "u16"), ("n.Err", IR, 6, "u16"), ("dev", IR, 7, "text"),
    ("ver", IR, 9, "text"),
    ("rSti", DI, 0, "bit"), ("Loci", DI, 1, "bit"),
    ("OSt1", CO, 0, "bit"), ("OSt2", CO, 1, "bit"), ("rStC", CO, 2, "bit"),
]
SIZES = {HR: 31, IR: 11, DI: 2, CO: 3}
WIDTH = {"u16": 1, "s32": 2, "u32": 2, "text": 2, "bit": 1}


def encode(kind, value):
    """The registers (or the bit) of one value."""
    if kind == "u16":
        v = int(value, 0)
        if not 0 <= v <= 0xFFFF:
            raise ValueError("16-bit value out of range: %s" % value)
        return [v]
    if kind in ("s32", "u32"):
        v = int(value, 0)
        lo, hi = (-(1 << 31), (1 << 31) - 1) if kind == "s32" else (0, 0xFFFFFFFF)
        if not lo <= v <= hi:
            raise ValueError("32-bit value out of range: %s" % value)
        v &= 0xFFFFFFFF
        return [v & 0xFFFF, v >> 16]
    if kind == "text":
        b = value.encode("cp1251")
        if len(b) > 4:
            raise ValueError("text longer than 4 bytes: %s" % value)
        b = b.ljust(4, b"\0")
        return [b[1] << 8 | b[0], b[3] << 8 | b[2]]
    return [value not in ("0", "false", "False", "")]


def decode(kind, regs):
    if kind == "u16":
        return str(regs[0])
    if kind in ("s32", "u32"):
        v = regs[0] | regs[1] << 16
        if kind == "s32" and v & 0x80000000:
            v -= 1 << 32
        return str(v)
    if kind == "text":
        b = bytes([regs[0] & 0xFF, regs[0] >> 8, regs[1] & 0xFF, regs[1] >> 8])
        return b.rstrip(b"\0").decode("cp1251")
    return "1" if regs[0] else "0"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--port")
    ap.add_argument("--tcp", metavar="HOST:PORT")
    ap.add_argument("--framer", choices=("rtu", "ascii"), default="rtu")
    ap.add_argument("--unit", type=int, default=16)
    ap.add_argument("--baud", type=int, default=9600)
    ap.add_argument("--hr-size", type=int, default=SIZES[HR])
    ap.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    args = ap.parse_args()
    if args.check:
        return 0
    if not args.port and not args.tcp:
        ap.error("--port or --tcp is required")

    blocks = {area: [False if area in (DI, CO) else 0] * size for area, size in SIZES.items()}
    rows = {name: (area, addr, kind) for name, area, addr, kind in MAP}
    for item in args.set:
        name, sep, value = item.partition("=")
        if not sep or name not in rows:
            ap.error("unknown parameter in --set %s" % item)
        area, addr, kind = rows[name]
        try:
            blocks[area][addr:addr + WIDTH[kind]] = encode(kind, value)
        except ValueError as e:
            ap.error(str(e))
    if not 0 < args.hr_size <= SIZES[HR]:
        ap.error("--hr-size must be 1..%d" % SIZES[HR])
    hr_block = ModbusSequentialDataBlock(0, blocks[HR][:args.hr_size])
    slave = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, blocks[DI]), co=ModbusSequentialDataBlock(0, blocks[CO]),
        hr=hr_block, ir=ModbusSequentialDataBlock(0, blocks[IR]), zero_mode=True)
    # Not "single": requests for other units are ignored, as on a real line.
    context = ModbusServerContext(slaves={args.unit: slave}, single=False)

    log = []

    def record(response):
        fc = response.function_code
        regs = getattr(response, "registers", None)
        log.append("%d:%d" % (fc, len(regs)) if regs is not None and fc < 0x80 else str(fc))
        return response, False

    async def serve_tcp():
        host, _, port = args.tcp.rpartition(":")
        server = await StartAsyncTcpServer(
            context=context, address=(host, int(port)), defer_start=True,
            allow_reuse_address=True, response_manipulator=record)
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        print("ready %d" % server.server.sockets[0].getsockname()[1], flush=True)
        await stop.wait()
        await server.shutdown()
        task.cancel()
        return 0

    async def serve():
        if args.tcp:
            return await serve_tcp()
        server = await StartAsyncSerialServer(
            context=context, framer=ModbusAsciiFramer if args.framer == "ascii" else ModbusRtuFramer,
            port=args.port, baudrate=args.baud, bytesize=8, parity="N", stopbits=1,
            timeout=1, defer_start=True, response_manipulator=record)
        await server.start()
        if server.transport is None:
            print("cannot open %s" % args.port, flush=True)
            return 1
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        print("ready", flush=True)
        await stop.wait()
        await server.shutdown()
        return 0

    try:
        rc = asyncio.run(serve())
    except Exception as e:  # pylint: disable=broad-except
        print("server failed: %r" % e, flush=True)
        return 1
    if rc == 0:
        for name, area, addr, kind in MAP:
            store = slave.store[area[0]]  # "h", "i", "d", "c"
            if store.validate(addr, WIDTH[kind]):
                print("%s=%s" % (name, decode(kind, store.getValues(addr, WIDTH[kind]))))
        print("log=" + ",".join(log), flush=True)
    return rc


if __name__ == "__main__":
    sys.exit(main())
