"""Which addresses --host takes: loopback ones anywhere, any other single address only inside a
network namespace other than the machine's own."""
import json
import os
import shutil
import subprocess

import pytest

from localservice.app import build_app
from localservice.config import Config, check_host, in_own_net_namespace

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

OWN, OTHER, UNKNOWN = True, False, None

# (address, the namespace the process runs in, taken as); None: refused
CASES = [
    ("127.0.0.1", OWN, "127.0.0.1"),
    ("127.0.0.2", OWN, "127.0.0.2"),
    ("127.255.255.254", UNKNOWN, "127.255.255.254"),
    ("192.168.1.5", OWN, None),
    ("203.0.113.7", OWN, None),
    ("10.77.0.1", OWN, None),
    ("10.77.0.1", UNKNOWN, None),
    ("10.77.0.1", OTHER, "10.77.0.1"),
    ("203.0.113.7", OTHER, "203.0.113.7"),
    ("0.0.0.0", OTHER, None),
    ("224.0.0.1", OTHER, None),
    ("255.255.255.255", OTHER, None),
    ("example.org", OTHER, None),
    ("::1", OWN, None),
]


@pytest.mark.parametrize("host,namespace,taken", CASES)
def test_check_host(host, namespace, taken):
    if taken is None:
        with pytest.raises(ValueError):
            check_host(host, own_namespace=lambda: namespace)
    else:
        assert check_host(host, own_namespace=lambda: namespace) == taken


def run(argv, timeout=20):
    return subprocess.run(argv, cwd=ROOT, capture_output=True, text=True, timeout=timeout)


@pytest.mark.parametrize("host", ["192.168.1.5", "203.0.113.7"])
def test_the_machines_own_namespace_refuses_other_addresses(host):
    if in_own_net_namespace() is not True:
        pytest.skip("not in the machine's own network namespace")
    r = run(["/usr/bin/python3", "-m", "localservice", "--port", "0", "--admin", "--host", host])
    assert r.returncode == 2, r.stderr
    assert "--host: %s is not a loopback address" % host in r.stderr
    assert r.stdout == "", "no ready line: nothing was bound"
    with pytest.raises(ValueError):
        build_app(Config(host=host))


def test_a_namespace_of_its_own_takes_its_address():
    """As the network-path tests run it: in a namespace the test makes, on that namespace's
    one address; nothing in it reaches the machine's interfaces."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        pytest.skip("needs root, unshare and ip")
    probe = run(["unshare", "-n", "true"])
    if probe.returncode != 0:
        pytest.skip("unshare -n refused: %s" % probe.stderr.strip())
    script = ("ip link set lo up && ip addr add 10.77.0.1/32 dev lo && "
              "exec /usr/bin/python3 -m localservice --port 0 --host 10.77.0.1")
    proc = subprocess.Popen(["unshare", "-n", "sh", "-c", script], cwd=ROOT, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        assert line, proc.stderr.read() if proc.poll() is not None else "no ready line"
        assert json.loads(line)["ready"] is True
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
