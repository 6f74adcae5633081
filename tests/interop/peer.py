#!/usr/bin/env python3
"""An independent implementation of the encrypted file format, for interop tests.

Built only on python3-cryptography (Debian's package): secp256k1 ECDH, the
NIST SP 800-56A concatenation KDF with SHA-256, AES-128-CTR and HMAC-SHA-256,
plus a few lines of RLP for the payload record [name, data].

  peer.py encrypt PUBHEX IN OUT [--name NAME]   encrypt IN (random ephemeral key and IV)
  peer.py decrypt PRVHEX IN OUT                  authenticate and decrypt IN, write the data to OUT,
                                                 print the recorded file name (hex) on stdout
  peer.py fixtures DIR                           regenerate the committed deterministic fixtures
"""

import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.concatkdf import ConcatKDFHash
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

CURVE = ec.SECP256K1()


def rlp_string(b: bytes) -> bytes:
    if len(b) == 1 and b[0] < 0x80:
        return b
    return rlp_head(0x80, len(b)) + b


def rlp_head(base: int, n: int) -> bytes:
    if n < 56:
        return bytes([base + n])
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([base + 55 + len(length)]) + length


def rlp_record(name: bytes, data: bytes) -> bytes:
    payload = rlp_string(name) + rlp_string(data)
    return rlp_head(0xC0, len(payload)) + payload


def rlp_item(buf: bytes, pos: int):
    """Returns (is_list, start, end) of the item at pos; canonical form only."""
    b = buf[pos]
    if b < 0x80:
        return False, pos, pos + 1
    for base, is_list in ((0x80, False), (0xC0, True)):
        if base <= b < base + 64:
            off = b - base
            if off < 56:
                n, start = off, pos + 1
            else:
                ll = off - 55
                n = int.from_bytes(buf[pos + 1:pos + 1 + ll], "big")
                start = pos + 1 + ll
                assert n >= 56 and buf[pos + 1] != 0, "non-canonical size"
            assert start + n <= len(buf), "item runs past the input"
            assert is_list or not (n == 1 and buf[start] < 0x80), "non-canonical single byte"
            return is_list, start, start + n
    raise AssertionError("bad header")


def rlp_parse_record(pt: bytes):
    is_list, start, end = rlp_item(pt, 0)
    assert is_list and end == len(pt), "not exactly one list"
    fields = []
    pos = start
    while pos < end:
        is_list, s, e = rlp_item(pt, pos)
        assert not is_list, "list inside the record"
        fields.append(pt[s:e])
        pos = e
    assert len(fields) == 2, "record must have two fields"
    return fields[0], fields[1]


def point_bytes(pub) -> bytes:
    return pub.public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)


def keys(ephemeral_priv, recipient_pub):
    z = ephemeral_priv.exchange(ec.ECDH(), recipient_pub)  # the x-coordinate, 32 bytes
    k = ConcatKDFHash(algorithm=hashes.SHA256(), length=32, otherinfo=None).derive(z)
    return k[:16], hashlib.sha256(k[16:]).digest()


def encrypt(recipient_pub, plaintext: bytes, scalar: int, iv: bytes) -> bytes:
    eph = ec.derive_private_key(scalar, CURVE)
    ke, km = keys(eph, recipient_pub)
    enc = Cipher(algorithms.AES(ke), modes.CTR(iv)).encryptor()
    ct = enc.update(plaintext) + enc.finalize()
    tag = hmac.new(km, iv + ct, hashlib.sha256).digest()
    return point_bytes(eph.public_key()) + iv + ct + tag


def decrypt(recipient_priv, msg: bytes) -> bytes:
    assert len(msg) >= 65 + 16 + 32 and msg[0] == 4, "too short or bad prefix"
    eph_pub = ec.EllipticCurvePublicKey.from_encoded_point(CURVE, msg[:65])
    ke, km = keys_from_priv(recipient_priv, eph_pub)
    iv, ct, tag = msg[65:81], msg[81:-32], msg[-32:]
    assert hmac.compare_digest(tag, hmac.new(km, iv + ct, hashlib.sha256).digest()), "bad tag"
    dec = Cipher(algorithms.AES(ke), modes.CTR(iv)).decryptor()
    return dec.update(ct) + dec.finalize()


def keys_from_priv(priv, peer_pub):
    return keys(priv, peer_pub)


def pub_from_hex(text: str):
    return ec.EllipticCurvePublicKey.from_encoded_point(CURVE, bytes.fromhex(text))


def priv_from_hex(text: str):
    return ec.derive_private_key(int(text, 16), CURVE)


def random_scalar() -> int:
    n = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
    while True:
        d = int.from_bytes(os.urandom(32), "big")
        if 0 < d < n:
            return d


# The recipient of every fixture, and what each fixture holds. Scalars and IVs
# are derived from the fixture's name so that the files are reproducible.
FIXTURE_KEY = "8f2a559490a1ff6bd7fc8f1a2cd8a2cbf5b6f0e3a5d4c3b2a1908f7e6d5c4b3a"
BLOB = bytes(i * 7 % 251 for i in range(70000))
FIXTURES = [
    # fixture, plaintext, the file the tool must write (last element) or the error it must print
    ("a-txt-hi", rlp_record(b"a.txt", b"hi"), ("ok", "a.txt")),
    ("empty-data", rlp_record(b"empty.bin", b""), ("ok", "empty.bin")),
    ("one-byte-high", rlp_record(b"x", b"\x80"), ("ok", "x")),
    ("binary-70000", rlp_record(b"blob.bin", BLOB), ("ok", "blob.bin")),
    ("windows-path", rlp_record(b"..\\docs\\w.txt", b"win"), ("ok", "w.txt")),
    ("utf8-name", rlp_record("資料.txt".encode(), b"jp"), ("ok", "資料.txt")),
    ("not-a-record", rlp_string(b"abc"), ("error", "rlp: expected input list for main.Parvelin")),
    ("trailing-byte", rlp_record(b"a.txt", b"hi") + b"\x00", ("error", "rlp: input contains more than one value")),
    ("three-fields", b"\xc3\x80\x80\x80", ("error", "rlp: input list has too many elements for main.Parvelin")),
]


def make_fixtures(directory: str) -> None:
    """Writes NAME.bin (the encrypted file) and, for good ones, NAME.data (the
    contents the tool must restore), and MANIFEST: one line per fixture,
    tab-separated: NAME.bin, ok or error, then the file name or the message.
    The first line holds the recipient's private and public key."""
    recipient = priv_from_hex(FIXTURE_KEY)
    lines = ["key\t%s\t%s" % (FIXTURE_KEY, point_bytes(recipient.public_key()).hex())]
    for name, plaintext, (kind, value) in FIXTURES:
        scalar = int.from_bytes(hashlib.sha256(b"scalar" + name.encode()).digest(), "big") >> 8
        iv = hashlib.sha256(b"iv" + name.encode()).digest()[:16]
        with open(os.path.join(directory, name + ".bin"), "wb") as f:
            f.write(encrypt(recipient.public_key(), plaintext, scalar, iv))
        if kind == "ok":
            with open(os.path.join(directory, name + ".data"), "wb") as f:
                f.write(rlp_parse_record(plaintext)[1])
        lines.append("%s.bin\t%s\t%s" % (name, kind, value))
    with open(os.path.join(directory, "MANIFEST"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    if len(argv) >= 2 and argv[1] == "fixtures":
        make_fixtures(argv[2])
    elif len(argv) == 5 and argv[1] == "encrypt":
        with open(argv[3], "rb") as f:
            data = f.read()
        name = os.path.basename(argv[3]).encode()
        msg = encrypt(pub_from_hex(argv[2]), rlp_record(name, data), random_scalar(), os.urandom(16))
        with open(argv[4], "wb") as f:
            f.write(msg)
    elif len(argv) == 5 and argv[1] == "decrypt":
        with open(argv[3], "rb") as f:
            msg = f.read()
        name, data = rlp_parse_record(decrypt(priv_from_hex(argv[2]), msg))
        with open(argv[4], "wb") as f:
            f.write(data)
        print(name.hex())
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
