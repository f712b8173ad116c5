#!/usr/bin/env python3
# Reads a multipart/form-data body from standard input with Python's own e-mail parser, a reader
# independent of the client's and of the test server's, and prints what it found as JSON: the
# parser's complaints and each part's field name, file name, content type and bytes in hex.
#   read-multipart.py CONTENT-TYPE < body
import email.parser
import email.policy
import json
import sys

content_type = sys.argv[1]
body = sys.stdin.buffer.read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"MIME-Version: 1.0\r\nContent-Type: " + content_type.encode() + b"\r\n\r\n" + body)
if not message.is_multipart():
    sys.exit("not a multipart body")
parts = []
for part in message.iter_parts():
    parts.append({
        "name": part.get_param("name", header="content-disposition"),
        "filename": part.get_filename(),
        "type": part.get("Content-Type"),
        "data": part.get_payload(decode=True).hex(),
        "defects": [type(d).__name__ for d in part.defects],
    })
print(json.dumps({"defects": [type(d).__name__ for d in message.defects], "parts": parts}))
