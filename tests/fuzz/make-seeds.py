#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into a folder per target.

Seeds come from the unit tests' tables (their string literals), the committed
fixtures, and a few archives made here that mirror the unpacking tests. Run it,
then minimise into the committed corpus with the libFuzzer build:

    tests/fuzz/make-seeds.py /tmp/seeds
    scripts/fuzz --merge /tmp/seeds

Each file is named after the SHA-1 of its content, as libFuzzer names inputs.
"""
import hashlib
import io
import pathlib
import re
import stat
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
UNIT = ROOT / "tests" / "unit"
FIXTURES = ROOT / "tests" / "fixtures"

ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "v": b"\v", "f": b"\f", "a": b"\a", "b": b"\b",
           "\\": b"\\", '"': b'"', "'": b"'", "?": b"?"}


def literals(path):
    """The string literals of a C++ file, adjacent ones joined, as bytes."""
    text = path.read_text(encoding="utf-8")
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"(?m)^\s*//[^\n]*", "", text)
    out, i, current, last_end = [], 0, None, 0
    pattern = re.compile(r'(?:u8)?R"([^(\s]*)\(|(?:u8)?"|' + r"'(?:\\.|[^'\\])'")
    while True:
        m = pattern.search(text, i)
        if not m:
            break
        if m.group(0).startswith("'"):
            i = m.end()
            continue
        if m.group(0).endswith("("):
            end = text.index(")" + m.group(1) + '"', m.end())
            value = text[m.end():end].encode("utf-8")
            i = end + len(m.group(1)) + 2
        else:
            j, value = m.end(), b""
            while text[j] != '"':
                c = text[j]
                if c == "\\":
                    n = text[j + 1]
                    if n == "x":
                        h = re.match(r"[0-9A-Fa-f]+", text[j + 2:]).group(0)
                        value += bytes([int(h, 16) & 0xFF])
                        j += 2 + len(h)
                        continue
                    if n in "01234567":
                        o = re.match(r"[0-7]{1,3}", text[j + 1:]).group(0)
                        value += bytes([int(o, 8) & 0xFF])
                        j += 1 + len(o)
                        continue
                    value += ESCAPES.get(n, n.encode())
                    j += 2
                    continue
                value += c.encode("utf-8")
                j += 1
            i = j + 1
        if current is not None and text[last_end:m.start()].strip() == "":
            current += value
        else:
            if current is not None:
                out.append(current)
            current = value
        last_end = i
    if current is not None:
        out.append(current)
    return out


def zip_bytes(entries, system=3):
    """entries: (name, kind, data, mode, method) with kind file/dir/link."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, kind, data, mode, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 2, 3, 4, 5))
            info.create_system = system
            info.compress_type = method
            kind_bits = {"file": stat.S_IFREG, "dir": stat.S_IFDIR, "link": stat.S_IFLNK}[kind]
            info.external_attr = ((kind_bits | mode) << 16) if system == 3 else mode
            if kind == "dir" and system == 3:
                info.external_attr |= 0x10
            z.writestr(info, data)
    return buf.getvalue()


def zips():
    S, D, B, L = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA
    f = lambda n, d=b"MZ", mode=0o644, m=S: (n, "file", d, mode, m)
    d = lambda n, mode=0o755: (n, "dir", b"", mode, S)
    link = lambda n, t: (n, "link", t.encode(), 0o777, S)
    yield zip_bytes([f("setup.exe", b"#!/bin/sh\necho hi\n", 0o755, D), f("notes.txt", b"read me", m=D),
                     d("data/"), f("data/x.bin", b"x" * 3000, m=D)])
    yield zip_bytes([f("readme.txt", b"text"), d("nested.d/"), f("nested.d/inner.exe"), f("b.msi", b"x"),
                     f("a.exe"), f("C.EXE")])
    yield zip_bytes([f("setup.exe", b"M" * 5000, m=B)])
    yield zip_bytes([f("setup.exe", b"M" * 5000, m=L)])
    yield zip_bytes([f("../evil.txt", b"x")])
    yield zip_bytes([f("a/../../evil.txt", b"x")])
    yield zip_bytes([f("/ombrel-fuzz-absolute/abs.txt", b"x")])
    yield zip_bytes([link("link", ".."), f("link/evil.txt", b"x")])
    yield zip_bytes([link("link", "/ombrel-fuzz-absolute"), f("link/evil.txt", b"x")])
    yield zip_bytes([d("d/"), link("d/link", "../../outside/evil.txt")])
    yield zip_bytes([d("d/"), link("d/up", ".."), link("l1", "d/up/.."), f("l1/evil.txt", b"x")])
    yield zip_bytes([d("lib/"), f("lib/v1.txt", b"one"), link("lib/current.txt", "v1.txt"),
                     link("top.txt", "lib/../lib/v1.txt")])
    yield zip_bytes([d("deep/"), d("deep/dir/"), link("deep/dir/l", "../.."),
                     link("x.exe", "deep/dir/l/../../../bin/sh")])
    yield zip_bytes([link("x/.", "../outside-secret")])
    yield zip_bytes([d("./", 0o777), f("setup.exe", b"MZ", 0o777)])
    yield zip_bytes([f("/".join(["d"] * 60) + "/setup.exe")])
    yield zip_bytes([f("setup.exe", b"MZ", 0o4755), f("tool", b"#!/bin/sh\n", 0o2755)])
    # Made on Windows: MS-DOS attributes only, no permission bits.
    yield zip_bytes([f("Ombrel_0.3.3_x64-setup.exe", b"MZ", 0x20, D), d("docs/", 0x10), f("docs/a.txt", b"a", 0x20)],
                    system=0)
    with open(FIXTURES / "minisign" / "installer.bin", "rb") as fh:
        yield zip_bytes([f("Ombrel-setup.exe", fh.read()[:4000], 0o755, D)])


def version_like(b):
    return len(b) < 80 and b"\n" not in b.strip()


def seeds():
    semver = [b for b in literals(UNIT / "update" / "semver_test.cpp") if version_like(b)]
    semver += [b"1.2.3|1.2.3-alpha|1.2.3+build", b"0.3.2|0.3.3-beta.1|0.3.3", b"1.0.0-rc.1|1.0.0-rc.1+b|1.0.0+001"]
    manifest_sources = [UNIT / "update" / "release_manifest_test.cpp", UNIT / "update" / "update_check_test.cpp"]
    manifest_literals = [b for p in manifest_sources for b in literals(p)]
    json_like = [b for b in manifest_literals if b.lstrip()[:1] in (b"{", b"[")]
    dates = [b for b in manifest_literals if re.fullmatch(rb"\d{4}-\d\d-\d\d[Tt ].*", b)]
    dates += [b"2026-01-02T03:04:05.25+02:00", b"2016-12-31T23:59:60Z", b"1990-12-31T15:59:60-08:00",
              b"0000-01-01T00:00:00Z", b"9999-12-31T23:59:59.999999999+23:59", b"2024-02-29t12:00:00z"]
    urls = [b for d in ("update", "update_install", "config", "app") for p in (UNIT / d).glob("*.cpp")
            for b in literals(p) if re.match(rb"[A-Za-z][A-Za-z0-9+.-]*:", b) and len(b) < 200]
    b64 = [b for p in (UNIT / "update").glob("*.cpp") for b in literals(p)
           if re.fullmatch(rb"[A-Za-z0-9+/=]+", b) and len(b) % 4 == 0]
    b64 += [p.read_bytes().strip() for p in (FIXTURES / "minisign").glob("*.b64")]
    b64 += [b"", b"Zg==", b"Zm8=", b"Zm9v", b"Zh==", b"Zm9=", b"Z===", b"Zg", b"Zg=", b"Z#=="]
    sigs = [p.read_bytes() for p in (FIXTURES / "minisign").glob("*.minisig")]
    sigs += [p.read_bytes().strip() for p in (FIXTURES / "minisign").glob("*.minisig.b64")]
    sigs.append((FIXTURES / "minisign" / "not-utf8.b64").read_bytes().strip())
    keys = [p.read_bytes() for p in (FIXTURES / "minisign").glob("*.pub")]
    keys += [p.read_bytes().strip() for p in (FIXTURES / "minisign").glob("*.pub.b64")]
    channel = [b for b in literals(UNIT / "update" / "channel_test.cpp") if len(b) < 40 and b"beta" in b]
    channel += [b"beta", b"stable", b"", b" \xc2\xa0beta\xe3\x80\x80\n", b"beta\xff", b"\xc3beta"]
    quoting = literals(UNIT / "update_install" / "installer_command_test.cpp")
    commands = [bytes([mode]) + a for mode in range(3) for a in quoting if len(a) < 60]
    commands += [b"\x00a b\x00c\x00\x00/y", b"\x01C:\\Program Files\\\x00-k=v w\x00x", b"\x02say \"hi\"\x00a\\\\\"b"]
    return {
        "semver": semver, "rfc3339": dates, "base64": b64, "release_manifest": json_like,
        "minisign_signature": sigs, "minisign_key": keys, "channel": channel, "installer_command": commands,
        "url": urls, "zip_extract": list(zips()),
    }


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "seeds")
    for target, items in seeds().items():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        for item in items:
            (folder / hashlib.sha1(item).hexdigest()).write_bytes(item)
        print(f"{target}: {len(set(items))} seeds")


if __name__ == "__main__":
    main()
