#!/usr/bin/python3
"""A pymodbus client reads and writes rn52sim over its pty, in Modbus RTU and
Modbus ASCII, and over Modbus TCP (rn52sim --listen mbtcp:127.0.0.1:0): holding registers with the counter's register map, input
registers, coils and discrete inputs, and the exceptions of refused requests.

Usage: pymodbus_client_sim.py PATH-TO-RN52SIM
Exit 0 when every check passes, 1 on a failed check, 77 when pymodbus or
serial support is not installed (1 instead when RN52_REQUIRE_PEERS is set).
A pymodbus that is installed but lacks what is used here is a failure.
"""
import os
import signal
import subprocess
import sys
import tempfile

SKIP = 77
MISSING_OK = ("pymodbus", "serial", "serial_asyncio")

try:
    from pymodbus.client import ModbusSerialClient, ModbusTcpClient
    from pymodbus.framer.ascii_framer import ModbusAsciiFramer
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
except ImportError as e:
    # Only a package that is not installed at all is a reason to skip; a
    # pymodbus whose API moved is a failure to look at.
    missing = getattr(e, "name", None) in MISSING_OK
    print("pymodbus not usable: %s" % e)
    sys.exit(SKIP if missing and not os.environ.get("RN52_REQUIRE_PEERS") else 1)

ADDR = 17
failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


def regs32(v):
    """A 4-byte value as the counter's map carries it: low word first."""
    v &= 0xFFFFFFFF
    return [v & 0xFFFF, v >> 16]


def text_regs(text):
    """Four text bytes: each register carries bytes 1,0 then 3,2 (high byte first)."""
    b = text.encode("ascii")
    return [b[1] << 8 | b[0], b[3] << 8 | b[2]]


def expected_holding():
    # bPS 4 (19200), Len 1, PrtY 0, Sbit 0, A.Len 0, Addr 17, rS.dL 0, dP 0,
    # inP 2, oUt 2, SPM 0, rSt 0, U1 -5, U2 0, t1 1000, t2 1000, FdP 0,
    # F 12345, FrEq 50000, Cnt.t 1, LoCK 0, ind2 0, brHt 3, SiG 0, PASS (reads 0)
    return ([4, 1, 0, 0, 0, ADDR, 0, 0, 2, 2, 0, 0] + regs32(-5) + regs32(0) +
            regs32(1000) + regs32(1000) + [0] + regs32(12345) + [50000] + regs32(1) +
            [0, 0, 3, 0, 0])


def run(sim, framer, name, workdir):
    link = os.path.join(workdir, "rn52-" + name)
    where = ["--listen", "mbtcp:127.0.0.1:0"] if framer is None else ["--link", link]
    proc = subprocess.Popen(
        [sim] + where + ["--addr", str(ADDR), "--baud", "19200", "--pulse-rate", "0",
                         "--set", "inP=2", "--set", "U1=-5", "--set", "F=12345",
                         "--set", "Ctr=1234", "--set", "CEU=5678", "--set", "rSti=1",
                         "--version-text", "3.01"],
        stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        if not line.startswith("port: "):
            failures.append("%s: first line %r" % (name, line))
            return
        if framer is None:
            # "port: mbtcp://127.0.0.1:PORT"
            port = int(line.rpartition(":")[2])
            client = ModbusTcpClient("127.0.0.1", port=port, timeout=1, retries=0)
        else:
            client = ModbusSerialClient(port=link, framer=framer, baudrate=19200, bytesize=8,
                                        parity="N", stopbits=1, timeout=1, retries=0)
        if not client.connect():
            failures.append("%s: cannot open %s" % (name, line))
            return
        try:
            exercise(client, name)
        finally:
            client.close()
    finally:
        proc.send_signal(signal.SIGTERM)
        check(name + " exit status", proc.wait(timeout=10), 0)
        check(name + " symlink removed", os.path.lexists(link), False)


def exercise(client, name):
    def ok(rr, what):
        if rr is None or rr.isError():
            failures.append("%s %s: %r" % (name, what, rr))
            return False
        return True

    def exception(rr, code, what):
        got = getattr(rr, "exception_code", None) if rr is not None and rr.isError() else None
        check("%s %s exception" % (name, what), got, code)

    rr = client.read_holding_registers(0, 31, slave=ADDR)
    if ok(rr, "holding map"):
        check(name + " holding map", list(rr.registers), expected_holding())

    rr = client.read_input_registers(0, 11, slave=ADDR)
    if ok(rr, "input map"):
        # Ctr, CEU, StSt 0 (started), Cur 0, n.Err 0, dev, ver
        check(name + " input map", list(rr.registers),
              regs32(1234) + regs32(5678) + [0, 0, 0] + text_regs("RN52") + text_regs("3.01"))

    # single and multiple register writes, read back
    ok(client.write_register(8, 3, slave=ADDR), "write inP")
    ok(client.write_registers(12, regs32(-99999), slave=ADDR), "write U1")
    ok(client.write_registers(14, regs32(250) + regs32(20), slave=ADDR), "write U2, t1")
    rr = client.read_holding_registers(8, 9, slave=ADDR)
    if ok(rr, "read back"):
        check(name + " read back", list(rr.registers),
              [3, 2, 0, 0] + regs32(-99999) + regs32(250) + regs32(20)[:1])

    # refusals
    exception(client.write_register(7, 9, slave=ADDR), 3, "dP 9")
    exception(client.write_registers(12, regs32(-5) + [0], slave=ADDR), 2, "U1 and half of U2")
    exception(client.write_register(13, 1, slave=ADDR), 2, "half of U1")
    exception(client.read_holding_registers(31, 1, slave=ADDR), 2, "register 31")
    exception(client.read_coils(3, 1, slave=ADDR), 2, "coil 3")

    # coils: OSt1, OSt2, rStC; discrete inputs: rSti, Loci
    ok(client.write_coils(0, [False, True], slave=ADDR), "write OSt1, OSt2")
    rr = client.read_coils(0, 3, slave=ADDR)
    if ok(rr, "read coils"):
        check(name + " coils", list(rr.bits[:3]), [False, True, False])
    ok(client.write_coil(0, True, slave=ADDR), "write OSt1")
    rr = client.read_coils(0, 1, slave=ADDR)
    if ok(rr, "read OSt1"):
        check(name + " OSt1", rr.bits[0], True)
    rr = client.read_discrete_inputs(0, 2, slave=ADDR)
    if ok(rr, "discrete inputs"):
        check(name + " discrete inputs", list(rr.bits[:2]), [True, False])

    # the reset coil clears the counts
    ok(client.write_coil(2, True, slave=ADDR), "reset")
    rr = client.read_input_registers(0, 4, slave=ADDR)
    if ok(rr, "counts after reset"):
        check(name + " counts after reset", list(rr.registers), [0, 0, 0, 0])

    # another address stays silent
    rr = client.read_holding_registers(0, 1, slave=ADDR + 1)
    check(name + " other address answered", rr is not None and not rr.isError(), False)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    sim = sys.argv[1]
    with tempfile.TemporaryDirectory() as workdir:
        run(sim, ModbusRtuFramer, "rtu", workdir)
        run(sim, ModbusAsciiFramer, "ascii", workdir)
        run(sim, None, "mbtcp", workdir)
    for f in failures:
        print("FAIL " + f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
