"""Judges compiled WBXML with independent decoders.

Usage: wbxml_oracle.py DIR. DIR/manifest holds one line per case:
"NAME LANGUAGE CONTENT-TYPE"; DIR/NAME.xml is the input, DIR/NAME.wbxml the
compiler's output. Each output is decoded by wbxml2xml -l LANGUAGE and must
equal the input once both are normalised; all outputs are then wrapped as
WSP push PDUs in one capture and decoded by tshark, which must report no
error or warning (other than that it cannot name the tokens). Prints "ok NAME" or "FAIL NAME: why" per case and
"tshark ok" or "tshark FAIL: why".
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


# This tshark walks the tokens of DRM rights and SyncML but has no names for
# them; it says so with this warning, which is not a fault of the document.
RENDERING_MISSING = 'Rendering of this content type not (yet) supported'


def strip_prefixes(text):
    text = re.sub(r'<!DOCTYPE[^>]*>', '', text)
    text = re.sub(r'\sxmlns(:[\w.-]+)?\s*=\s*("[^"]*"|\'[^\']*\')', '', text)
    text = re.sub(r'<(/?)[\w.-]+:', r'<\1', text)
    text = re.sub(r'(\s)[\w.-]+:([\w.-]+\s*=)', r'\1\2', text)
    return text


def normal(element):
    text = ' '.join((element.text or '').split())
    attrs = tuple(sorted(element.attrib.items()))
    kids = tuple(normal(k) for k in element)
    tails = ' '.join(' '.join((k.tail or '').split()) for k in element).strip()
    return (element.tag.lower(), attrs, text, tails, kids)


def parse(data):
    return normal(ET.fromstring(strip_prefixes(data.decode('utf-8')).encode('utf-8')))


def uintvar(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def push_pdu(tid, content_type, body):
    if content_type.startswith('0x'):
        ct = bytes([0x80 | int(content_type, 16)])
    else:
        ct = content_type.encode('ascii') + b'\0'
    return bytes([tid, 0x06]) + uintvar(len(ct)) + ct + body


def main(folder):
    cases = [line.split() for line in open(os.path.join(folder, 'manifest')) if line.strip()]
    pdus = []
    for tid, (name, language, content_type) in enumerate(cases):
        wbxml = open(os.path.join(folder, name + '.wbxml'), 'rb').read()
        pdus.append(push_pdu(tid & 0xFF, content_type, wbxml))
        decoded = os.path.join(folder, name + '.decoded.xml')
        run = subprocess.run(['wbxml2xml', '-l', language, '-o', decoded, os.path.join(folder, name + '.wbxml')],
                             capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(decoded):
            print('FAIL %s: wbxml2xml: %s' % (name, (run.stdout + run.stderr).strip()))
            continue
        try:
            want = parse(open(os.path.join(folder, name + '.xml'), 'rb').read())
            got = parse(open(decoded, 'rb').read())
        except ET.ParseError as e:
            print('FAIL %s: parse: %s' % (name, e))
            continue
        print('ok ' + name if want == got else 'FAIL %s: %r != %r' % (name, got, want))

    dump = os.path.join(folder, 'pushes.txt')
    with open(dump, 'w') as f:
        for pdu in pdus:
            for at in range(0, len(pdu), 16):
                f.write('%06x %s\n' % (at, ' '.join('%02x' % b for b in pdu[at:at + 16])))
    pcap = os.path.join(folder, 'pushes.pcap')
    subprocess.run(['text2pcap', '-q', '-u', '9200,2948', dump, pcap], check=True, capture_output=True)
    run = subprocess.run(['tshark', '-n', '-r', pcap, '-V'], capture_output=True, text=True)
    out = run.stdout
    problems = []
    for number, frame in enumerate(('\n' + out).split('\nFrame ')):
        bad = [l.strip() for l in frame.splitlines()
               if ('Expert Info' in l and RENDERING_MISSING not in l) or 'Malformed' in l]
        if bad:
            problems.append('%s (frame %d)' % (bad[0], number))
        if number > 0 and 'WAP Binary XML' not in frame:
            problems.append('no WBXML decoded (frame %d)' % number)
    frames = out.count('WAP Binary XML')
    if run.returncode != 0 or problems or frames < len(pdus):
        print('tshark FAIL: rc=%d frames=%d/%d %s' % (run.returncode, frames, len(pdus), problems[:5]))
    else:
        print('tshark ok')


if __name__ == '__main__':
    main(sys.argv[1])
