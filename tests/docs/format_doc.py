#!/usr/bin/env python3
"""Checks docs/FORMAT.md with the independent implementation in tests/interop/peer.py.

  format_doc.py FORMAT.md

Every value of the worked example is recomputed from the private key and the
random bytes it starts from, with python3-cryptography's secp256k1, ConcatKDF,
AES and HMAC, and every record example with peer.py's RLP: what the document
says must be enough for an implementation that shares no code with parvelin.
"""

import hashlib
import hmac
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))

import peer  # noqa: E402
from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from cryptography.hazmat.primitives.kdf.concatkdf import ConcatKDFHash  # noqa: E402

N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


def fenced_block_after(text, marker):
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(marker))
    opening = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("```"))
    closing = next(i for i in range(opening + 1, len(lines)) if lines[i].startswith("```"))
    return lines[opening + 1:closing]


def worked_example(text):
    values, last = {}, None
    for line in fenced_block_after(text, "<!-- worked example"):
        m = re.fullmatch(r'([A-Za-z_]+) += +(?:([0-9a-f]+)|"([^"]*)")', line)
        if m:
            last = m.group(1)
            assert last not in values, last + " given twice"
            values[last] = bytes.fromhex(m.group(2)) if m.group(2) is not None else m.group(3).encode()
            continue
        m = re.fullmatch(r" +([0-9a-f]+)", line)
        assert m and last, "unreadable line: " + line
        values[last] += bytes.fromhex(m.group(1))
    return values


def record_head(name, data_len, data_byte):
    """The record's encoding up to Data's bytes, without making Data."""
    name_item = peer.rlp_string(name)
    if data_len == 1 and data_byte < 0x80:
        data_head, data_item_len = b"", 1
    else:
        data_head = peer.rlp_head(0x80, data_len)
        data_item_len = len(data_head) + data_len
    return peer.rlp_head(0xC0, len(name_item) + data_item_len) + name_item + data_head


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        text = f.read()
    doc = worked_example(text)
    failures = []

    def check(name, value):
        if doc.get(name) != value:
            failures.append("%s: the document says %s, computed %s" % (name, doc.get(name, b"").hex(), value.hex()))

    random = doc["random"]
    assert len(random) == 48, "32 bytes for the scalar, then 16 for the IV"
    bob = peer.priv_from_hex(doc["d_B"].hex())
    r = int.from_bytes(random[:32], "big")
    assert 0 < r < N, "the example's scalar would be drawn again"
    eph = ec.derive_private_key(r, peer.CURVE)
    z = eph.exchange(ec.ECDH(), bob.public_key())
    k = ConcatKDFHash(algorithm=hashes.SHA256(), length=32, otherinfo=None).derive(z)
    ke, km = k[:16], hashlib.sha256(k[16:]).digest()
    iv = random[32:]
    plaintext = peer.rlp_record(doc["Filename"], doc["Data"])
    keystream = Cipher(algorithms.AES(ke), modes.ECB()).encryptor().update(iv)
    enc = Cipher(algorithms.AES(ke), modes.CTR(iv)).encryptor()
    ciphertext = enc.update(plaintext) + enc.finalize()
    tag = hmac.new(km, iv + ciphertext, hashlib.sha256).digest()

    computed = {
        "d_B": doc["d_B"],
        "Q_B": peer.point_bytes(bob.public_key()),
        "Filename": doc["Filename"],
        "Data": doc["Data"],
        "random": random,
        "r": random[:32],
        "R": peer.point_bytes(eph.public_key()),
        "z": z,
        "K": k,
        "Ke": ke,
        "Km": km,
        "IV": iv,
        "plaintext": plaintext,
        "keystream": keystream,
        "ciphertext": ciphertext,
        "tag": tag,
        "file": peer.encrypt(bob.public_key(), plaintext, r, iv),
    }
    for name, value in computed.items():
        check(name, value)
    for name in sorted(set(doc) - set(computed)):
        failures.append("%s: given in the document but checked by nothing" % name)
    if peer.decrypt(bob, doc["file"]) != plaintext:
        failures.append("file: does not decrypt to the plaintext")
    if peer.rlp_parse_record(plaintext) != (doc["Filename"], doc["Data"]):
        failures.append("plaintext: is not the record")

    rows = fenced_block_after(text, "<!-- record examples")[1:]
    for row in rows:
        m = re.fullmatch(r'"([^"]*)" +([0-9]+) bytes?(?: of ([0-9a-f]{2}))? +([0-9a-f ]+)', row)
        if not m:
            failures.append("unreadable record example: " + row)
            continue
        name, n = m.group(1).encode(), int(m.group(2))
        byte = int(m.group(3) or "00", 16)
        head = bytes.fromhex(m.group(4).replace(" ", ""))
        if record_head(name, n, byte) != head:
            failures.append("record example %r: computed %s" % (row, record_head(name, n, byte).hex()))
        if n <= 100000:
            whole = peer.rlp_record(name, bytes([byte]) * n)
            if whole[:len(head)] != head or peer.rlp_parse_record(whole) != (name, bytes([byte]) * n):
                failures.append("record example %r: does not encode and parse back" % row)

    checked = len(computed) + 2 + len(rows)
    for failure in failures:
        print(failure)
    print("format_doc: %d passed, %d failed" % (checked - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
