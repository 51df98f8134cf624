# A client that writes its whole request body before it reads a byte of the
# answer, as Python's http.client does. Prints the answer as it came (status
# line, header lines in order, body), or the error that came instead.
#
#   post_big.py length|chunked SIZE
import http.client
import sys

mode, size = sys.argv[1], int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", 3333, timeout=30)
try:
    if mode == "length":
        conn.request("POST", "/favicon.ico", body=b"x" * size)
    else:
        piece = b"x" * 65536
        pieces = (piece for _ in range(size // len(piece)))
        conn.request("POST", "/favicon.ico", body=pieces, encode_chunked=True)
    resp = conn.getresponse()
    protocol = {10: "HTTP/1.0", 11: "HTTP/1.1"}.get(resp.version, str(resp.version))
    answer = f"{protocol} {resp.status} {resp.reason}\r\n"
    answer += "".join(f"{name}: {value}\r\n" for name, value in resp.getheaders())
    answer += "\r\n" + resp.read().decode("latin-1")
    sys.stdout.write(answer)
except (OSError, http.client.HTTPException) as e:
    print(f"{type(e).__name__}: {e}")
    sys.exit(1)
