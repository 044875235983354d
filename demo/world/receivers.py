#!/usr/bin/env python3
"""The two report receivers of the demo world, in one process.

analytics    HTTPS (throwaway CA), POST <any path>: a JSON array of envelopes
             {"body": <hex of the DES-ECB enciphered event line>, "headers": {}}.
             Each body is deciphered with the openssl command (independent of the
             installer's own DES), its padding checked, and the tab-separated line
             is shown field by field under the column names of its event kind.
download log HTTP, POST <any path>: a multipart form with the fields "sign" and "data";
             the sign must be the MD5 of the sign key followed by the data bytes; the
             data is a JSON array of download records, shown with their report sections.

Every post is printed readably to standard output and appended as one JSON object per
line to --record FILE, so that scripts and tests can check what arrived. Binds only to
loopback addresses. Stops on SIGTERM.
"""
import argparse
import email.parser
import email.policy
import hashlib
import http.server
import json
import signal
import ssl
import subprocess
import sys
import threading

ANALYTICS_KEY_HEX = b"fenwa314".hex()
SIGN_KEY = b"Wp4cNs8ZQbLh27Ra"

PLATFORM_COLUMNS = ["ftime", "server", "logname", "event_type", "info_version", "uid",
                    "platform", "device_id", "network", "stats_obj", "event_id",
                    "event_label", "context", "stats_col"]
INSTALL_COLUMNS = ["ftime", "logic_sevice_id", "logname", "title", "version", "mac",
                   "package_id", "gate", "os", "count_dimension", "count_value"]

record_lock = threading.Lock()
record_path = None


def emit(entry, text):
    with record_lock:
        sys.stdout.write(text)
        sys.stdout.flush()
        if record_path:
            with open(record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def des_decipher(cipher):
    """DES-ECB with PKCS #7 padding through the openssl command; None when the padding is bad."""
    proc = subprocess.run(
        ["openssl", "enc", "-d", "-des-ecb", "-K", ANALYTICS_KEY_HEX,
         "-provider", "legacy", "-provider", "default"],
        input=cipher, capture_output=True)
    if proc.returncode != 0:
        return None
    return proc.stdout


def decode_analytics(body):
    """Returns (entry, readable text) for one analytics post."""
    entry = {"receiver": "analytics", "ok": True, "errors": [], "events": []}
    lines = ["== analytics post (%d bytes)\n" % len(body)]
    try:
        envelopes = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        entry["ok"] = False
        entry["errors"].append("not JSON: %s" % e)
        return entry, "".join(lines) + "   not JSON: %s\n" % e
    if not isinstance(envelopes, list):
        envelopes = [envelopes]
        entry["ok"] = False
        entry["errors"].append("not an array")
    for n, env in enumerate(envelopes):
        event = {}
        if not isinstance(env, dict) or sorted(env.keys()) != ["body", "headers"] \
                or env.get("headers") != {} or not isinstance(env.get("body"), str):
            entry["ok"] = False
            entry["errors"].append("envelope %d malformed" % n)
            continue
        hex_body = env["body"]
        if hex_body != hex_body.upper():
            entry["ok"] = False
            entry["errors"].append("envelope %d: body is not upper-case hex" % n)
        try:
            cipher = bytes.fromhex(hex_body)
        except ValueError:
            entry["ok"] = False
            entry["errors"].append("envelope %d: body is not hex" % n)
            continue
        plain = des_decipher(cipher) if cipher and len(cipher) % 8 == 0 else None
        if plain is None:
            entry["ok"] = False
            entry["errors"].append("envelope %d: does not decipher" % n)
            continue
        fields = plain.decode("utf-8", errors="replace").split("\t")
        if len(fields) == len(PLATFORM_COLUMNS):
            columns = PLATFORM_COLUMNS
        elif len(fields) == len(INSTALL_COLUMNS):
            columns = INSTALL_COLUMNS
        else:
            entry["ok"] = False
            entry["errors"].append("envelope %d: %d fields" % (n, len(fields)))
            continue
        event = dict(zip(columns, fields))
        entry["events"].append(event)
        lines.append("   event %d (%s)\n" % (n + 1, event.get("logname", "")))
        for name in columns:
            lines.append("     %-16s %s\n" % (name, event[name]))
    for err in entry["errors"]:
        lines.append("   ERROR %s\n" % err)
    return entry, "".join(lines)


def parse_form(content_type, body):
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    fields = {}
    if not msg.is_multipart():
        return fields
    for part in msg.iter_parts():
        name = part.get_param("name", header="content-disposition")
        if name:
            fields[name] = part.get_payload(decode=True) or b""
    return fields


def decode_download_log(content_type, body):
    entry = {"receiver": "download_log", "ok": True, "errors": [], "records": []}
    lines = ["== download log post (%d bytes)\n" % len(body)]
    fields = parse_form(content_type or "", body)
    sign = fields.get("sign", b"").decode("ascii", errors="replace")
    data = fields.get("data")
    if data is None:
        entry["ok"] = False
        entry["errors"].append("no data field")
        return entry, "".join(lines) + "   ERROR no data field\n"
    expected = hashlib.md5(SIGN_KEY + data).hexdigest()
    entry["sign_ok"] = sign == expected
    if not entry["sign_ok"]:
        entry["ok"] = False
        entry["errors"].append("sign %s, expected %s" % (sign, expected))
    lines.append("   sign %s (%s)\n" % (sign, "valid" if entry["sign_ok"] else "WRONG"))
    try:
        records = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        entry["ok"] = False
        entry["errors"].append("data is not JSON: %s" % e)
        return entry, "".join(lines) + "   ERROR data is not JSON\n"
    if not isinstance(records, list):
        records = [records]
    entry["records"] = records
    for r in records:
        if not isinstance(r, dict):
            continue
        lines.append("   record %s\n" % r.get("file_name", "?"))
        for key in ("product_id", "version", "os", "mac", "login_ip", "size", "download_size",
                    "time_comsuming", "avg_speed", "status", "is_cdn", "ftime"):
            if key in r:
                lines.append("     %-16s %s\n" % (key, r[key]))
        for section in r.get("log", []) if isinstance(r.get("log"), list) else []:
            if not isinstance(section, dict):
                continue
            for title, items in section.items():
                lines.append("     [%s]\n" % title)
                for item in items if isinstance(items, list) else ([] if items is None else [items]):
                    lines.append("       %s\n" % item)
    for err in entry["errors"]:
        lines.append("   ERROR %s\n" % err)
    return entry, "".join(lines)


class Handler(http.server.BaseHTTPRequestHandler):
    kind = "analytics"

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if self.kind == "analytics":
            entry, text = decode_analytics(body)
            entry["content_type"] = self.headers.get("Content-Type", "")
            reply = b'{"code":0}'
        else:
            entry, text = decode_download_log(self.headers.get("Content-Type", ""), body)
            reply = b'{"code":0,"msg":"ok"}'
        entry["path"] = self.path
        emit(entry, text)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def serve(kind, address, port, context=None):
    handler = type("%sHandler" % kind, (Handler,), {"kind": kind})
    server = http.server.ThreadingHTTPServer((address, port), handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    global record_path
    p = argparse.ArgumentParser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--analytics-port", type=int, required=True)
    p.add_argument("--download-log-port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--record", required=True)
    args = p.parse_args()
    if not args.address.startswith("127."):
        sys.exit("receivers: loopback addresses only")
    record_path = args.record
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    servers = [serve("analytics", args.address, args.analytics_port, context),
               serve("download_log", args.address, args.download_log_port)]
    sys.stdout.write("receivers: analytics https://%s:%d, download log http://%s:%d\n" %
                     (args.address, args.analytics_port, args.address, args.download_log_port))
    sys.stdout.flush()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    done.wait()
    for s in servers:
        s.shutdown()


if __name__ == "__main__":
    main()
