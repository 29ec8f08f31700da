"""An RFC 3161 timestamp server on loopback for the signing test.

    timestamp_server.py OPENSSL TSA_CERT TSA_KEY MODE STATE_DIR
MODE "good" answers each query with `openssl ts -reply`; "garbage" answers
200 with bytes that are no timestamp reply. The serial number and the
configuration live in STATE_DIR (the caller's, removed by the caller).
Prints its port, then serves until killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile

OPENSSL, CERT, KEY, MODE, STATE = sys.argv[1:6]
CONFIG = os.path.join(STATE, "tsa.cnf")
with open(os.path.join(STATE, "serial"), "w") as f:
    f.write("01\n")
with open(CONFIG, "w") as f:
    f.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {STATE}/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(min(length, 1 << 16))
        if MODE == "garbage":
            body = b"\x30\x03\x02\x01\x00 not a timestamp reply"
        else:
            with tempfile.TemporaryDirectory() as work:
                with open(os.path.join(work, "query"), "wb") as f:
                    f.write(query)
                done = subprocess.run(
                    [OPENSSL, "ts", "-reply", "-config", CONFIG, "-queryfile",
                     os.path.join(work, "query"), "-signer", CERT, "-inkey", KEY,
                     "-out", os.path.join(work, "reply")],
                    capture_output=True, timeout=30)
                if done.returncode != 0:
                    sys.stderr.write(done.stderr.decode(errors="replace"))
                    self.send_response(500)
                    self.end_headers()
                    return
                with open(os.path.join(work, "reply"), "rb") as f:
                    body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
