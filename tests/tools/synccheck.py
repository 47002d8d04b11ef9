#!/usr/bin/env python3
"""An independent reader of sync messages.

Written from the card grammar alone, sharing no code with yot. It checks
every line of a message against the grammar and prints the card listing
described in tests/fixtures/sync/README, so that its view of a message can
be compared with the program's.

  synccheck.py FILE|-            list a framed body (4-byte big-endian
                                 length, then a zlib stream), as it travels
                                 under application/x-fossil
  synccheck.py --plain FILE|-    list a plain message
  synccheck.py --corpus DIR      check every message of the corpus (*.msg,
                                 *.framed, *.gen) against its .list file
  synccheck.py --recorded DIR    read every exchange tests/tools/syncproxy.py
                                 recorded in DIR: NNNN.req framed, NNNN.reply
                                 plain or framed as NNNN.type says; one line
                                 for each message that does not read

The exit status is 0 when the message was read to its end without a fault
(in --corpus mode: when every listing matched), 1 otherwise, 2 for a body
that cannot be unframed.
"""

import os
import sys
import zlib

MAX_MESSAGE = 536870912
LINE_WINDOW = 65535
SEPARATORS = b' \t\v\f\r'

OPERATORS = (b'cookie', b'login', b'push', b'pull', b'clone', b'file', b'cfile',
             b'uvfile', b'private', b'igot', b'uvigot', b'gimme', b'uvgimme',
             b'reqconfig', b'config', b'clone_seqno', b'pragma', b'error',
             b'message')
HEX_LOWER = set(b'0123456789abcdef')


class Fault(Exception):
    def __init__(self, kind, operator=None):
        super().__init__(kind)
        self.kind = kind
        self.operator = operator

    def text(self):
        if self.operator is None:
            return 'fault ' + self.kind
        return 'fault %s %s' % (self.kind, self.operator.decode())


class Unframe(Exception):
    pass


def show(data):
    """Listing form of bytes: printable ASCII but backslash as is, backslash
    doubled, everything else as \\xHH."""
    out = []
    for b in data:
        if b == 0x5C:
            out.append('\\\\')
        elif 0x21 <= b <= 0x7E:
            out.append(chr(b))
        else:
            out.append('\\x%02x' % b)
    return ''.join(out)


# ---- numbers -----------------------------------------------------------------

def digits_only(s):
    return len(s) > 0 and all(0x30 <= c <= 0x39 for c in s)


def unsigned(s, bits):
    if s[:1] == b'+':
        s = s[1:]
    if not digits_only(s):
        return None
    v = int(s)
    return v if v < (1 << bits) else None


def signed64(s):
    neg = s[:1] == b'-'
    if s[:1] in (b'+', b'-'):
        s = s[1:]
    if not digits_only(s):
        return None
    v = -int(s) if neg else int(s)
    return v if -(1 << 63) <= v < (1 << 63) else None


def is_full_name(s):
    return len(s) in (40, 64) and all(c in HEX_LOWER for c in s)


# ---- card escapes ------------------------------------------------------------

ESCAPES = {ord('0'): 0, ord('\\'): 0x5C, ord('f'): 0x0C, ord('n'): 0x0A,
           ord('r'): 0x0D, ord('s'): 0x20, ord('t'): 0x09, ord('v'): 0x0B}


def decode_escapes(s):
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c == 0x5C and i + 1 < len(s):
            i += 1
            c = ESCAPES.get(s[i], s[i])
        out.append(c)
        i += 1
    return bytes(out)


# ---- configuration rows ------------------------------------------------------

def quoted_end(row, start):
    """End (past the closing quote) of the quoted text opening at start."""
    if start >= len(row) or row[start:start + 1] != b"'":
        return None
    j = start + 1
    while j < len(row):
        if row[j:j + 1] == b"'":
            if row[j + 1:j + 2] == b"'":
                j += 2
                continue
            return j + 1
        j += 1
    return None


def unquote(q):
    if len(q) < 2 or q[:1] != b"'" or q[-1:] != b"'":
        return None
    inner = q[1:-1]
    out = bytearray()
    i = 0
    while i < len(inner):
        if inner[i:i + 1] == b"'":
            if inner[i + 1:i + 2] != b"'":
                return None
            i += 1
        out.append(inner[i])
        i += 1
    return bytes(out)


def keyed(row, key):
    sp = row.find(b' ')
    if sp <= 0:
        return None
    name_end = quoted_end(row, sp + 1)
    if name_end is None:
        return None
    expect = b' ' + key + b' '
    if row[name_end:name_end + len(expect)] != expect:
        return None
    vstart = name_end + len(expect)
    vend = quoted_end(row, vstart)
    if vend != len(row):
        return None
    return row[:sp], row[sp + 1:name_end], row[vstart:]


def shun_row(payload):
    k = keyed(payload, b'scom')
    if k is None:
        return 'shun -'
    mtime, qhash, qreason = k
    epoch = signed64(mtime)
    if epoch is None or not 3 <= len(qhash) <= 66 or len(qreason) > 402:
        return 'shun -'
    h = unquote(qhash)
    r = unquote(qreason)
    if h is None or not is_full_name(h) or r is None or len(r) > 200:
        return 'shun -'
    return 'shun epoch=%d hash=%s reason=%s' % (epoch, show(h), show(r))


def user_row(payload):
    sp = payload.find(b' ')
    if sp <= 0:
        return 'user malformed'
    mtime = payload[:sp]
    at = sp
    n = len(payload)

    def skip(at):
        while at < n and payload[at:at + 1] == b' ':
            at += 1
        return at
    at = skip(at)
    end = quoted_end(payload, at)
    if end is None:
        return 'user malformed'
    fields = {b'login': payload[at:end]}
    at = end
    while True:
        at = skip(at)
        if at >= n:
            break
        kend = payload.find(b' ', at)
        if kend < 0:
            kend = n
        key = payload[at:kend]
        at = skip(kend)
        if at >= n:
            return 'user malformed'
        if payload[at:at + 1] == b"'":
            vend = quoted_end(payload, at)
            if vend is None:
                return 'user malformed'
        else:
            vend = payload.find(b' ', at)
            if vend < 0:
                vend = n
        if key in (b'pw', b'cap', b'info'):
            fields[key] = payload[at:vend]
        at = vend
    m = signed64(mtime)
    if m is None:
        return 'user dropped'
    shown = []
    for key in (b'login', b'pw', b'cap', b'info'):
        if key not in fields:
            shown.append(key.decode() + '=')
            continue
        v = unquote(fields[key])
        if v is None:
            return 'user dropped'
        shown.append(key.decode() + '=' + show(v))
    return 'user mtime=%d %s' % (m, ' '.join(shown))


def config_rows(payload):
    cfg = {'enable': None, 'k': None, 'auto_retune': None}
    flags = {b'1': 'on', b'on': 'on', b'0': 'off', b'off': 'off'}
    for line in payload.split(b'\n'):
        if not line:
            continue
        k = keyed(line, b'value')
        if k is None or unsigned(k[0], 64) is None:
            continue
        qname, qvalue = k[1], k[2]
        if not 2 <= len(qname) <= 66 or not 2 <= len(qvalue) <= 34:
            continue
        name, value = unquote(qname), unquote(qvalue)
        if name is None or value is None:
            continue
        if name == b'submanifest-k':
            v = unsigned(value, 64)
            if v is not None and v <= 255:
                cfg['k'] = str(v)
        elif name == b'enable-submanifests' and value in flags:
            cfg['enable'] = flags[value]
        elif name == b'submanifest-auto-retune' and value in flags:
            cfg['auto_retune'] = flags[value]
    return 'config ' + ' '.join('%s=%s' % (k, v or '-') for k, v in cfg.items())


# ---- the message -------------------------------------------------------------

def tokens_of(line):
    toks = []
    i = 0
    while True:
        while i < len(line) and line[i] in SEPARATORS:
            i += 1
        if i == len(line):
            return toks, False
        j = i
        while j < len(line) and line[j] not in SEPARATORS:
            j += 1
        if len(toks) == 6:
            return toks, True
        toks.append(line[i:j])
        i = j


def take(msg, at, size, op):
    if at + size > len(msg):
        raise Fault('payload', op)
    return at + size


def check_card(op, toks, msg, at):
    """Checks the card's form; returns (next offset, payload length or None,
    annotation or None). Raises Fault."""
    n = len(toks)

    def need(ok):
        if not ok:
            raise Fault('malformed', op)

    if op == b'file':
        need(n in (3, 4))
        size = unsigned(toks[-1], 32)
        need(size is not None)
        return take(msg, at, size, op), size, None
    if op == b'cfile':
        need(n in (4, 5))
        usize, csize = unsigned(toks[-2], 32), unsigned(toks[-1], 32)
        need(usize is not None and csize is not None)
        end = take(msg, at, csize, op)
        if msg[end:end + 1] == b'\n':
            end += 1
        return end, csize, None
    if op == b'config':
        need(n >= 3)
        size = signed64(toks[2])
        need(size is not None and 0 <= size < (1 << 32))
        end = take(msg, at, size, op)
        if msg[end:end + 1] != b'\n':
            raise Fault('payload', op)
        payload = msg[at:end]
        note = {b'/shun': shun_row, b'/user': user_row, b'/config': config_rows}.get(toks[1])
        return end + 1, size, ('row ' + note(payload)) if note else None
    if op == b'uvfile':
        need(n == 6)
        need(digits_only(toks[2]) and digits_only(toks[4]) and digits_only(toks[5]))
        mtime, size, flags = signed64(toks[2]), unsigned(toks[4], 32), unsigned(toks[5], 32)
        need(mtime is not None and size is not None and flags is not None)
        need(toks[3] == b'-' or is_full_name(toks[3]))
        need(not (toks[3] == b'-' and size != 0))
        if size > 0 and flags % 8 & 5 == 0:
            return take(msg, at, size, op), size, None
        return at, None, None
    if op == b'uvigot':
        need(n == 5 and digits_only(toks[2]) and digits_only(toks[4]))
        need(signed64(toks[2]) is not None and unsigned(toks[4], 32) is not None)
        need(toks[3] == b'-' or is_full_name(toks[3]))
        need(not (toks[3] == b'-' and unsigned(toks[4], 32) != 0))
    elif op == b'igot':
        need((n == 2 or (n == 3 and toks[2] == b'1')) and len(toks[1]) in (40, 64))
    elif op == b'gimme':
        need(n == 2 and len(toks[1]) in (40, 64))
    elif op in (b'push', b'pull'):
        need(n >= 3)
    elif op == b'clone_seqno':
        need(n >= 2)
        v = signed64(toks[1])
        need(v is not None and v >= 0)
    elif op == b'login':
        need(n == 4)
    elif op == b'clone':
        need(n == 3)
    elif op == b'private':
        need(n == 1)
    elif op in (b'message', b'uvgimme'):
        need(n == 2)
    elif op in (b'cookie', b'reqconfig'):
        need(n >= 2)
    note = None
    if op in (b'error', b'message', b'cookie') and n >= 2:
        note = 'text ' + show(decode_escapes(toks[1]))
    elif op == b'pragma' and n >= 3 and toks[1] in (b'cone', b'cone-not'):
        note = 'text ' + show(decode_escapes(toks[2]))
    elif op == b'pragma' and n >= 2 and toks[1] in (b'client-version', b'server-version'):
        note = 'version ' + version_of(toks)
    return at, None, note


def version_of(toks):
    if len(toks) < 3 or unsigned(toks[2], 32) is None:
        return '-'
    if len(toks) < 5:
        return str(unsigned(toks[2], 32))
    date, time = unsigned(toks[3], 32), unsigned(toks[4], 32)
    if date is None or time is None:
        return '-'
    return '%d %d %d' % (unsigned(toks[2], 32), date, time)


def listing(msg):
    """The listing lines of a plain message and whether it read cleanly."""
    out = []
    at = 0
    try:
        while at < len(msg):
            nl = msg.find(b'\n', at, at + LINE_WINDOW)
            if nl < 0:
                raise Fault('no-newline')
            line = msg[at:nl]
            at = nl + 1
            if line[:1] == b'#':
                out.append('comment')
                continue
            toks, surplus = tokens_of(line)
            if not toks or toks[0] not in OPERATORS:
                raise Fault('unknown-operator')
            op = toks[0]
            if surplus and op != b'uvfile':
                raise Fault('malformed-content' if op in (b'file', b'cfile') else 'bad-command', op)
            at, plen, note = check_card(op, toks, msg, at)
            text = 'card %d%s %s' % (len(toks), '+' if surplus else '', ' '.join(show(t) for t in toks))
            if plen is not None:
                text += ' payload %d' % plen
            if note:
                text += ' ' + note
            out.append(text)
    except Fault as f:
        out.append(f.text())
        return out, False
    return out, True


def unframe(body):
    if len(body) < 4:
        raise Unframe('body shorter than its 4-byte length')
    declared = int.from_bytes(body[:4], 'big')
    if declared > MAX_MESSAGE:
        raise Unframe('declared length %d over the limit' % declared)
    d = zlib.decompressobj()
    try:
        plain = d.decompress(body[4:], declared + 1)
    except zlib.error as e:
        raise Unframe('damaged zlib stream: %s' % e)
    if len(plain) > declared:
        raise Unframe('more plain bytes than the declared %d' % declared)
    if not d.eof:
        raise Unframe('unfinished zlib stream')
    return plain


def generated(description):
    """Bytes of a .gen description: lines "text REST" (REST literally),
    "fill COUNT CHAR" and "nl"; "#" lines are notes."""
    out = bytearray()
    for line in description.split(b'\n'):
        if not line or line[:1] == b'#':
            continue
        word, _, rest = line.partition(b' ')
        if word == b'text':
            out += rest
        elif word == b'fill':
            count, char = rest.split(b' ')
            out += char * int(count)
        elif word == b'nl':
            out += b'\n'
        else:
            raise ValueError('unknown .gen line: %r' % line)
    return bytes(out)


def message_of(path):
    data = open(path, 'rb').read()
    if path.endswith('.framed'):
        return unframe(data)
    if path.endswith('.gen'):
        return generated(data)
    return data


def corpus(directory):
    failed = 0
    count = 0
    for name in sorted(os.listdir(directory)):
        stem, ext = os.path.splitext(name)
        if ext not in ('.msg', '.framed', '.gen'):
            continue
        count += 1
        want = open(os.path.join(directory, stem + '.list')).read().splitlines()
        got, _ = listing(message_of(os.path.join(directory, name)))
        if got != want:
            failed += 1
            print('MISMATCH %s' % name)
            for i in range(max(len(got), len(want))):
                g = got[i] if i < len(got) else '<none>'
                w = want[i] if i < len(want) else '<none>'
                if g != w:
                    print('  line %d\n    want %s\n    got  %s' % (i + 1, w[:200], g[:200]))
                    break
    print('%d messages, %d mismatched' % (count, failed))
    return 1 if failed or count == 0 else 0


def recorded(directory):
    bad = 0
    count = 0
    for name in sorted(os.listdir(directory)):
        stem, ext = os.path.splitext(name)
        if ext not in ('.req', '.reply'):
            continue
        count += 1
        path = os.path.join(directory, name)
        data = open(path, 'rb').read()
        kind = ''
        if ext == '.reply':
            kind = open(os.path.join(directory, stem + '.type')).read().strip().lower()
        try:
            if kind != 'application/x-fossil-uncompressed':
                data = unframe(data)
            lines, clean = listing(data)
        except Unframe as e:
            lines, clean = ['unframe: %s' % e], False
        if not clean:
            bad += 1
            print('FAULT %s: %s' % (name, lines[-1] if lines else ''))
    print('%d messages, %d not read' % (count, bad))
    return 1 if bad or count == 0 else 0


def main(argv):
    if len(argv) == 3 and argv[1] == '--corpus':
        return corpus(argv[2])
    if len(argv) == 3 and argv[1] == '--recorded':
        return recorded(argv[2])
    plain = len(argv) == 3 and argv[1] == '--plain'
    if not (plain or len(argv) == 2) or argv[-1].startswith('--'):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    src = argv[-1]
    data = sys.stdin.buffer.read() if src == '-' else open(src, 'rb').read()
    if not plain:
        try:
            data = unframe(data)
        except Unframe as e:
            print('synccheck: %s' % e, file=sys.stderr)
            return 2
    lines, clean = listing(data)
    sys.stdout.write(''.join(line + '\n' for line in lines))
    return 0 if clean else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
