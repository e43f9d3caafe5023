#!/usr/bin/python3
"""Independent reader of the program's sealed files, for the tests.

  open_sealed.py envelope FILE STORE_KEY_HEX          -> the record as compact JSON
  open_sealed.py flog FILE local STORE_KEY_HEX        -> {"lines", "problems", "closed"}
  open_sealed.py flog FILE support SUPPORT_PRIVATE_HEX
"""
import base64
import hashlib
import hmac
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import serialization

PURPOSE_LABEL = b"norvane-acars-v2:"
SUPPORT_INFO = b"norvane-acars flog support v2"
STORE_MAGIC = b"NORVANE-ENC-2\n"
LOG_MAGIC = b"NORVANE-LOG-2\n"
END_MARK = "\x1eEND"


def b64(text):
    return base64.b64decode(text.strip(), validate=True)


def purpose(store_key, word):
    return hmac.new(store_key, PURPOSE_LABEL + word, hashlib.sha256).digest()


def open_box(key, box, aad):
    return AESGCM(key).decrypt(box[:12], box[12:], aad)


def envelope(data, store_key):
    assert data.startswith(STORE_MAGIC)
    sealed = b64(data[len(STORE_MAGIC):])
    plain = open_box(purpose(store_key, b"store"), sealed, STORE_MAGIC)
    return json.loads(plain.decode("utf-8"))


def file_key_of(header, how, key):
    file_id = base64.b64decode(header["id"], validate=True)
    if how == "local":
        box = base64.b64decode(header["local"], validate=True)
        return file_id, open_box(purpose(key, b"log"), box, b"local" + file_id)
    support = header["support"]
    private = X25519PrivateKey.from_private_bytes(key)
    own_public = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    assert support["kid"] == hashlib.sha256(own_public).hexdigest()[:16]
    epk = base64.b64decode(support["epk"], validate=True)
    shared = private.exchange(X25519PublicKey.from_public_bytes(epk))
    wrap = HKDF(hashes.SHA256(), 32, epk + own_public, SUPPORT_INFO).derive(shared)
    box = base64.b64decode(support["box"], validate=True)
    return file_id, open_box(wrap, box, b"support" + file_id)


def flog(data, how, key):
    assert data.startswith(LOG_MAGIC)
    rows = data[len(LOG_MAGIC):].split(b"\n")
    header = json.loads(b64(rows[0].decode("ascii")))
    file_id, file_key = file_key_of(header, how, key)
    lines, problems, closed, expected = [], 0, False, 0
    for row in rows[1:]:
        if not row.strip():
            continue
        try:
            raw = b64(row.decode("ascii"))
            number = int.from_bytes(raw[:4], "big")
            text = AESGCM(file_key).decrypt(raw[4:16], raw[16:], file_id + raw[:4]).decode("utf-8")
        except Exception:
            problems += 1
            closed = False
            continue
        problems += abs(number - expected)
        expected = number + 1
        if text == END_MARK:
            closed = True
        else:
            closed = False
            lines.append(text)
    return {"lines": lines, "problems": problems, "closed": closed}


def main(argv):
    kind, path = argv[1], argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if kind == "envelope":
        out = envelope(data, bytes.fromhex(argv[3]))
    else:
        out = flog(data, argv[3], bytes.fromhex(argv[4]))
    sys.stdout.write(json.dumps(out, separators=(",", ":")))


if __name__ == "__main__":
    main(sys.argv)
