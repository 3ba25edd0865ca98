"""The same selection as the Mail task, with Python's imaplib and email, for comparison:
every message of the inbox since a date, parsed, its attachments matched by subject and
file name against one keyword, the matching ones written to a folder.
With CA_FILE, the connection moves to TLS (STARTTLS) and checks the server against that CA
before the login, as the Mail task does.
Usage: mail_reference.py HOST USER PASSWORD SINCE(dd-Mon-YYYY) KEYWORD OUT_DIR [CA_FILE]"""
import email
import imaplib
import os
import ssl
import sys
from email.header import decode_header, make_header

host, user, password, since, keyword, out_dir = sys.argv[1:7]
m = imaplib.IMAP4(host, 143)
if len(sys.argv) > 7:
    m.starttls(ssl.create_default_context(cafile=sys.argv[7]))
m.login(user, password)
m.select("INBOX", readonly=True)
status, data = m.search(None, "SINCE", since)
saved = 0
for num in reversed(data[0].split()):
    status, parts = m.fetch(num, "(RFC822)")
    msg = email.message_from_bytes(parts[0][1])
    subject = str(make_header(decode_header(msg.get("Subject", ""))))
    for part in msg.walk():
        name = part.get_filename()
        if not name:
            continue
        name = str(make_header(decode_header(name)))
        if keyword in subject or keyword in name:
            with open(os.path.join(out_dir, name), "wb") as f:
                f.write(part.get_payload(decode=True))
            saved += 1
m.logout()
print(saved)
