#!/usr/bin/env python3
"""Holds a brv program to the Python model of its rules (reference_model.py).

    python3 verify/brv/model_check.py BRV [FILES...] [options]

For every input it runs BRV and the model and compares three things exactly:
the output file's bytes (or that there is none), the whole standard output
(the progress text and any message) and the exit status. The inputs are:
  - the FILES given, each in the mode its own name chooses;
  - the example files in examples/;
  - the benchmark corpus, where --corpus names its folder (made by
    bench/make-corpus.sh): its script.js and page.html whole, or their first
    --corpus-bytes bytes, and each source file that corpus.txt lists, as it
    is installed (unedited, so some of them stop with "Internal error 1"),
    and windows of those sources with random pieces put in;
  - the command line's own cases (no arguments, the same name twice, a
    missing input, a directory, an output that cannot be opened, an empty
    input, standard output closed, full or on a file) and a few names that
    decide the mode;
  - --random inputs of each mode (a script name and a page name), made with
    a fixed --seed from the bytes and words that the rules test for: short
    ones, --random/4 long ones with literals, comments, tags and page text,
    --random/2 literals of every length up to 80 (some to 300) at any
    alignment, and as
    many as --random with a few significant bytes at a 16- to 256-byte
    boundary.
A difference is reduced to a smallest input that still differs (delta
debugging over bytes) and printed; after --max-differences the check stops.
--findings FILE writes the results as a Markdown report. The exit status is
0 when everything agreed, 1 on a difference, 2 on a usage error.
"""

import argparse
import concurrent.futures
import datetime
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_model  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The pieces random inputs are made of: every byte and word a rule looks at,
# and a few plain ones around them.
PIECES = (
    [b"/", b"*", b"<", b"!", b"-", b">", b'"', b"'", b"\\", b"\n", b"\r", b"\t", b" "]
    + [b"<script", b"</script", b"<SCRIPT>", b"</Script>", b"<script>", b"</script>",
       b"<!--", b"-->", b"//", b"/*", b"*/", b"\\\r\n", b"\\\n"]
    + [b"var", b"new", b"throw", b"typeof", b"case", b"function", b"else", b"return",
       b"break", b"var ", b"return ", b"function ", b"else ", b"case "]
    + [b"</scrip", b"<scrip", b"<!-", b"--", b"retur", b"functio", b"els", b"brea",
       b"typeo", b"thro", b"va", b"ne", b"cas", b"-", b"->"]
    + [b"a", b"b", b"x", b"Z", b"q", b"ab", b"0", b"1", b"9"]
    + [b"{", b"}", b"(", b")", b";", b",", b"[", b"]", b"_", b"$", b"+", b"=", b":", b"."]
)

# Pieces drawn more often, so that the keywords and line breaks meet each
# other and the flags they set are often still pending.
HEAVY = [b" ", b"\n", b"a", b"return", b"else", b"function", b"var", b"(", b"{", b"}", b";"]


# The same without "return", for long inputs, where a return before an odd
# byte would stop the pass long before the end most of the time.
CALM_PIECES = [p for p in PIECES if not p.startswith(b"return")]
CALM_HEAVY = [p for p in HEAVY if p != b"return"]


def random_input(rng, page, pieces=PIECES, heavy=HEAVY):
    """One random input: 1 to 40 pieces, now and then a stretch of raw
    bytes."""
    parts = []
    if page and rng.random() < 0.7:
        parts.append(rng.choice([b"<script>", b"x<script a=b>", b"<SCRIPT>"]))
    for _ in range(rng.randint(1, 40)):
        r = rng.random()
        if r < 0.3:
            parts.append(rng.choice(heavy))
        elif r < 0.97:
            parts.append(rng.choice(pieces))
        else:
            parts.append(bytes(rng.randrange(256) for _ in range(rng.randint(1, 4))))
    return b"".join(parts)


# What fills a stretch of each kind: the bytes its own rules look at, and
# filler.
STRETCHES = (
    (b'"', b'"', [b"\\", b"'", b"\n", b"\r", b"s", b" ", b"\x80", b"\xff", b"\x00", b"\\\n", b"\\\r\n", b"</script>"]),
    (b"'", b"'", [b"\\", b'"', b"\n", b"\r", b"s", b" ", b"\x80", b"\\\n", b"\\\r\n"]),
    (b"/*", b"*/", [b"*", b"/", b"c", b" ", b"\n", b"-->", b"</script>", b"**"]),
    (b"//", b"\n", [b"-", b">", b"-->", b"--", b"c", b" ", b"\r", b"/", b"*", b"</script>"]),
    (b"<script", b">", [b" ", b"a", b"=", b'"', b"'", b"x", b"\n", b"<", b"/"]),
    (b"</script>", b"<script>", [b"<", b"p", b">", b"<s", b"<sc", b"<scr", b"<S", b"<!--", b"-->", b" ", b"\n", b"/", b"'"]),
)


def random_stretch(rng, k):
    """A comment, literal, tag or stretch of page text with k random pieces
    of what its rules look at inside it."""
    opener, closer, inside = rng.choice(STRETCHES)
    body = b"".join(rng.choice(inside) for _ in range(k))
    return opener + body + (closer if rng.random() < 0.9 else b"")


def long_random_input(rng, page):
    """A longer random input: the pieces above between runs of one byte or
    piece, stretches of text, comments and literals of any length, so that
    every rule meets the edges of bulk scanning at every alignment, and
    with plain code around."""
    parts = []
    if page:
        parts.append(b"<p>" + b"text " * rng.randint(0, 20))
        parts.append(rng.choice([b"<script>", b"<script type=x>", b"<SCRIPT>"]))
    for _ in range(rng.randint(5, 60)):
        r = rng.random()
        k = rng.randint(1, 70)
        if r < 0.15:
            parts.append(rng.choice([b" ", b"\t", b"\n", b"a", b"\r\n", b"; ", b"x ", b"\x80", b"\x00"]) * k)
        elif r < 0.25:
            parts.append(b'"' + b"s" * k + rng.choice([b"", b"\\", b"\\\n", b"'"]) + b"z" * rng.randint(0, 30) + b'"')
        elif r < 0.32:
            parts.append(b"/*" + b"c " * k + b"*/")
        elif r < 0.38:
            parts.append(b"//" + b"c" * k + rng.choice([b"-->", b"", b"</script>"]) + b"\n")
        elif r < 0.44:
            parts.append(b"function f(a, b) {\n  return a;\n}\n" if rng.random() < 0.5
                         else b"if (a) { b(); } else { c(); }\n")
        elif r < 0.48 and page:
            parts.append(rng.choice([b"</script>", b"</script><p>x</p><script>", b"<!--\n", b"//-->\n"]))
        elif r < 0.60:
            parts.append(random_stretch(rng, k))
        elif rng.random() < 0.1:
            parts.append(random_input(rng, False))
        else:
            parts.append(random_input(rng, False, CALM_PIECES, CALM_HEAVY))
    return b"".join(parts)


# What comes before a boundary: plain code, blanks, a waiting keyword, and
# the insides of a literal, a comment and page text.
BOUNDARY_FILLERS = (b"a", b" ", b"ab;", b"\t", b"x\n", b"var ", b"else ")
BOUNDARY_OPENERS = (b"", b"", b"var", b"return", b"else", b"function", b'"', b"'", b"/*", b"//", b"</script>")
BOUNDARY_TAIL = b"x  y;\n} \"q\" 'r' -->\n</script>a  b<script>c  d"


def boundary_input(rng, page):
    """A few significant bytes placed just before, across or just after a
    16, 32, 64 or 128-byte boundary, after a stretch of one kind of filler,
    with text after them that comes out differently in each mode."""
    at = rng.choice((16, 32, 48, 64, 96, 128, 192, 256)) + rng.randint(-4, 3)
    head = (b"<script>" if page else b"") + rng.choice(BOUNDARY_OPENERS)
    fill = rng.choice(BOUNDARY_FILLERS)
    while len(head) < at:
        head += fill
    head = head[:at]
    middle = b"".join(rng.choice(PIECES) for _ in range(rng.randint(1, 3)))
    return head + middle + BOUNDARY_TAIL[:rng.randint(0, len(BOUNDARY_TAIL))]


def corpus_window(rng, sources):
    """A window of 1 to 8 KB at a random place in a random corpus source,
    with a few pieces put in at random places."""
    data = rng.choice(sources)
    size = rng.randint(1024, 8192)
    start = rng.randint(0, max(0, len(data) - size))
    window = bytearray(data[start:start + size])
    for _ in range(rng.randint(0, 6)):
        at = rng.randint(0, len(window))
        window[at:at] = rng.choice(PIECES)
    return bytes(window)


LITERAL_ODD_BYTES = (b"\\", b"\\\\", b"\\\n", b"\\\r\n", b"\\\r", b"\n", b"\r", b"\\'", b'\\"',
                    b"'", b'"', b"</script>", b"\x80")


def literal_input(rng, page):
    """A literal of 0 to 80 bytes, now and then up to 300, at any alignment, with up to three of the
    bytes that matter inside one at random places, then code."""
    quote = rng.choice((b'"', b"'"))
    body = bytearray(b"s" * (rng.randint(0, 80) if rng.random() < 0.7 else rng.randint(81, 300)))
    for _ in range(rng.randint(0, 3)):
        at = rng.randint(0, len(body))
        body[at:at] = rng.choice(LITERAL_ODD_BYTES)
    head = (b"<script>" if page else b"") + rng.choice((b"a", b" ", b"x=", b"return ", b"else ")) * rng.randint(0, 40)
    return head + quote + bytes(body) + quote + rng.choice((b"", b"a  b;\n}", b" + 'x' + y\n", b"</script>x  y"))


# Running both sides.

def run_brv(brv, work, data, name, args=None):
    """Runs brv on data saved as work/name; returns (output or None,
    stdout, status)."""
    os.makedirs(work, exist_ok=True)
    inpath = os.path.join(work, name)
    outpath = os.path.join(work, "out.bin")
    with open(inpath, "wb") as f:
        f.write(data)
    if os.path.lexists(outpath):
        os.remove(outpath)
    if args is None:
        args = [name, "out.bin"]
    p = subprocess.run([brv] + args, cwd=work, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    out = None
    if os.path.exists(outpath):
        with open(outpath, "rb") as f:
            out = f.read()
    return out, p.stdout + p.stderr, p.returncode


def compare(brv, work, data, name):
    """None when brv and the model agree on data, else both results."""
    theirs = run_brv(brv, work, data, name)
    ours = reference_model.run_model(data, name)
    if theirs == ours:
        return None
    return theirs, ours


def differs(brv, work, data, name):
    return compare(brv, work, data, name) is not None


def reduce(brv, work, data, name):
    """Delta debugging over the bytes: a smallest input (no single chunk of
    it can be removed) on which brv and the model still differ."""
    n = 2
    while len(data) >= 2:
        chunk = max(1, len(data) // n)
        starts = range(0, len(data), chunk)
        smaller = False
        for start in starts:
            candidate = data[:start] + data[start + chunk:]
            if candidate != data and differs(brv, work, candidate, name):
                data = candidate
                n = max(n - 1, 2)
                smaller = True
                break
        if not smaller:
            if chunk == 1:
                break
            n = min(len(data), n * 2)
    # Then try plainer bytes in place of each byte, so the input reads
    # easily: a letter, a blank.
    for i in range(len(data)):
        for plain in (b"a", b" "):
            if data[i:i + 1] == plain:
                break
            candidate = data[:i] + plain + data[i + 1:]
            if differs(brv, work, candidate, name):
                data = candidate
                break
    return data


# Reports.

def readable(data, limit=None):
    """The bytes with line feed, carriage return and tab shown as ⏎ ␍ ⇥ and
    other unprintable bytes as \\xNN."""
    cut = limit is not None and len(data) > limit
    if cut:
        data = data[:limit]
    text = []
    for b in data:
        if b == 0x0A:
            text.append("⏎")
        elif b == 0x0D:
            text.append("␍")
        elif b == 0x09:
            text.append("⇥")
        elif b == 0x5C:
            text.append("\\\\")
        elif 0x20 <= b < 0x7F:
            text.append(chr(b))
        else:
            text.append("\\x%02x" % b)
    return "«" + "".join(text) + "»" + (" (first %d bytes)" % limit if cut else "")


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return min(len(a), len(b))


def compare_lines(labels, theirs, ours):
    """One line per compared thing: the same, or both sides (around the
    first byte that differs, where they are long)."""
    lines = []
    for what, t, o in zip(labels, theirs, ours):
        if t == o:
            lines.append("  - %s: the same" % what)
        elif not isinstance(t, (bytes, type(None))) or not isinstance(o, (bytes, type(None))):
            lines.append("  - %s: brv %s, model %s" % (what, t, o))
        elif t is None or o is None or (len(t) <= 300 and len(o) <= 300):
            show = lambda x: "none" if x is None else readable(x)
            lines.append("  - %s: brv %s, model %s" % (what, show(t), show(o)))
        else:
            at = first_difference(t, o)
            lo = max(0, at - 60)
            lines.append("  - %s: %d and %d bytes, first different at byte %d; "
                         "from byte %d brv %s, model %s"
                         % (what, len(t), len(o), at, lo,
                            readable(t[lo:at + 60]), readable(o[lo:at + 60])))
    return lines


def describe(kind, name, data, theirs, ours):
    """The lines that report one difference."""
    return (["- %s, named `%s`, %d bytes: %s" % (kind, name, len(data), readable(data, 400))]
            + compare_lines(("output file", "standard output", "exit status"), theirs, ours))


# The inputs.

def corpus_inputs(folder, limit):
    """(label, data, name) for the corpus: the two big inputs (cut to limit
    bytes when limit is set) and each source file that corpus.txt lists."""
    found = []
    for big in ("script.js", "page.html"):
        path = os.path.join(folder, big)
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read(limit) if limit else f.read()
            label = "corpus %s%s" % (big, " (first %d bytes)" % len(data) if limit else "")
            found.append((label, data, big))
    listing = os.path.join(folder, "corpus.txt")
    if os.path.exists(listing):
        with open(listing) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3 and fields[0] in ("script", "page") and fields[2].startswith("/"):
                    path = fields[2]
                    if os.path.isfile(path):
                        with open(path, "rb") as g:
                            found.append(("corpus source " + path, g.read(), os.path.basename(path)))
    return found


BANNER_VERSION = re.compile(rb"\ABrevimo [0-9]+(?:\.[0-9]+)*:")


def command_line_cases(brv, work):
    """The front end's own cases: (label, brv's result, the model's)."""
    os.makedirs(work, exist_ok=True)
    results = []

    def both(label, args, setup=None):
        for f in os.listdir(work):
            p = os.path.join(work, f)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.remove(p)
        if setup:
            setup()
        p = subprocess.run([brv] + args, cwd=work, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        theirs_files = sorted(os.listdir(work))
        theirs = (p.stdout + p.stderr, p.returncode, theirs_files)
        for f in os.listdir(work):
            p2 = os.path.join(work, f)
            if os.path.isdir(p2):
                shutil.rmtree(p2)
            else:
                os.remove(p2)
        if setup:
            setup()
        old = os.getcwd()
        os.chdir(work)
        try:
            stdout, status = reference_model.run_command(args)
        finally:
            os.chdir(old)
        ours = (stdout, status, sorted(os.listdir(work)))
        # The banner names the version of the build: the check takes any
        # version number there and compares the rest exactly.
        theirs = (BANNER_VERSION.sub(b"Brevimo VERSION:", theirs[0], count=1),) + theirs[1:]
        ours = (BANNER_VERSION.sub(b"Brevimo VERSION:", ours[0], count=1),) + ours[1:]
        results.append((label, theirs, ours))

    def make(name, data):
        def setup():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        return setup

    both("no arguments", [])
    both("one argument", ["a.js"], make("a.js", b"a b"))
    both("three arguments", ["a.js", "b.js", "c.js"], make("a.js", b"a b"))
    both("the same name twice", ["a.js", "a.js"], make("a.js", b"a b"))
    both("a missing input", ["missing.js", "out.js"])
    both("a directory as input", ["d", "out.js"], lambda: os.mkdir(os.path.join(work, "d")))
    both("an output in a missing folder", ["a.js", "no/such/out.js"], make("a.js", b"a b"))
    both("an empty input", ["a.js", "out.js"], make("a.js", b""))
    both("internal error 1 with an old output", ["a.js", "out.js"],
         lambda: (make("a.js", b"return -1")(), make("out.js", b"old")()))

    # Where standard output goes away, the progress text is lost but the
    # output file is still written and the status is 0: compared here are
    # the output file and the status.
    data = b"<p>x</p><script>\nvar  a = 1; // c\nif (a) { b(); } else { return c; }\n</script>\n" * 2000
    expected, _, status = reference_model.run_model(data, "a.htm")
    for label, command in (("standard output closed", 'exec "$0" "$@" >&-'),
                           ("standard output on a full disk", 'exec "$0" "$@" >/dev/full')):
        for f in os.listdir(work):
            p = os.path.join(work, f)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        make("a.htm", data)()
        p = subprocess.run(["sh", "-c", command, brv, "a.htm", "out.htm"], cwd=work,
                           stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        out = None
        if os.path.exists(os.path.join(work, "out.htm")):
            with open(os.path.join(work, "out.htm"), "rb") as f:
                out = f.read()
        results.append((label, (p.stderr, p.returncode, out), (b"", status, expected)))

    # Standard output on a file rather than a pipe: the same text.
    expected, progress, status = reference_model.run_model(data, "a.htm")
    for f in os.listdir(work):
        p = os.path.join(work, f)
        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
    make("a.htm", data)()
    with open(os.path.join(top_of(work), "stdout.txt"), "wb") as so:
        p = subprocess.run([brv, "a.htm", "out.htm"], cwd=work, stdin=subprocess.DEVNULL,
                           stdout=so, stderr=subprocess.PIPE, timeout=60)
    with open(os.path.join(top_of(work), "stdout.txt"), "rb") as so:
        text = so.read()
    with open(os.path.join(work, "out.htm"), "rb") as f:
        out = f.read()
    results.append(("standard output on a file", (text + p.stderr, p.returncode, out),
                    (progress, status, expected)))
    return results


def top_of(work):
    return os.path.dirname(work)


def check_one(brv, work, case):
    """Runs one (kind, label, data, name) case; returns it with brv's and the
    model's results when they differ, else None."""
    kind, label, data, name = case
    got = compare(brv, work, data, name)
    shutil.rmtree(work, ignore_errors=True)
    if got is None:
        return None
    return case, got


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("brv")
    ap.add_argument("files", nargs="*")
    ap.add_argument("--corpus", help="folder made by bench/make-corpus.sh")
    ap.add_argument("--corpus-bytes", type=int, default=0,
                    help="use only the first bytes of the corpus's big inputs (0: whole)")
    ap.add_argument("--random", type=int, default=3000, help="random inputs of each mode")
    ap.add_argument("--seed", type=int, default=20261224)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--max-differences", type=int, default=5)
    ap.add_argument("--findings", help="write the results to this Markdown file")
    ap.add_argument("--label", default="", help="what brv was built from, for the report")
    opt = ap.parse_args()

    brv = os.path.abspath(opt.brv)
    if not os.access(brv, os.X_OK):
        print("model-check: %s is not a program" % opt.brv)
        return 2
    top = tempfile.mkdtemp(prefix="model-check-")
    started = datetime.datetime.now(datetime.timezone.utc)
    counts = {}
    differences = []  # (kind, name, reduced data, brv's result, model's result)
    notes = []

    def record(kind):
        counts[kind] = counts.get(kind, 0) + 1

    def on_difference(case, got):
        kind, label, data, name = case
        print("DIFFERENCE in %s (%s), %d bytes; reducing ..." % (kind, label, len(data)), flush=True)
        work = os.path.join(top, "reduce")
        small = reduce(brv, work, data, name) if len(data) <= 20000 else data
        theirs, ours = compare(brv, work, small, name)
        if any(d[2] == small and d[1][-3:] == name[-3:] for d in differences if d[1]):
            print("  (reduces to an input already reported)", flush=True)
            return
        differences.append((kind + ": " + label, name, small, theirs, ours))
        for line in describe(kind + ": " + label, name, small, theirs, ours):
            print(line, flush=True)

    try:
        # The command line's own cases.
        for label, theirs, ours in command_line_cases(brv, os.path.join(top, "cli")):
            record("command line")
            if theirs != ours:
                lines = (["- command line: %s" % label]
                         + compare_lines(("standard output", "exit status", "files or output file"),
                                         theirs, ours))
                differences.append(("command line: " + label, None, None, theirs, ours))
                notes.extend(lines)
                print("\n".join(lines), flush=True)

        # Files: the given ones, the examples, the corpus.
        cases = []
        for path in opt.files:
            with open(path, "rb") as f:
                cases.append(("given file", path, f.read(), os.path.basename(path)))
        exdir = os.path.join(ROOT, "examples")
        for f in sorted(os.listdir(exdir)):
            p = os.path.join(exdir, f)
            if os.path.isfile(p):
                with open(p, "rb") as g:
                    cases.append(("example", "examples/" + f, g.read(), f))
        if opt.corpus:
            for label, data, name in corpus_inputs(opt.corpus, opt.corpus_bytes):
                cases.append(("corpus", label, data, name))

        # Only the name's last three characters decide the mode.
        for name in (".js", "a.JS", "js", "ajs", "a.js.bak", "x.htm", "x"):
            cases.append(("name", "named " + name, b"a  b // c\n<script>x  y</script> z", name))

        rng = random.Random(opt.seed)
        for i in range(opt.random):
            cases.append(("random script", "random script %d" % i, random_input(rng, False), "r.js"))
            cases.append(("random page", "random page %d" % i, random_input(rng, True), "r.htm"))
        for i in range(max(1, opt.random // 4)):
            cases.append(("long random script", "long random script %d" % i,
                          long_random_input(rng, False), "l.js"))
            cases.append(("long random page", "long random page %d" % i,
                          long_random_input(rng, True), "l.htm"))
        sources = [c[2] for c in cases if c[0] == "corpus" and c[1].startswith("corpus source")]
        if sources:
            for i in range(max(1, opt.random // 10)):
                cases.append(("corpus window script", "corpus window script %d" % i,
                              corpus_window(rng, sources), "w.js"))
                cases.append(("corpus window page", "corpus window page %d" % i,
                              corpus_window(rng, sources), "w.htm"))
        for i in range(max(1, opt.random // 2)):
            cases.append(("literal script", "literal script %d" % i, literal_input(rng, False), "q.js"))
            cases.append(("literal page", "literal page %d" % i, literal_input(rng, True), "q.htm"))
        for i in range(opt.random):
            cases.append(("boundary script", "boundary script %d" % i, boundary_input(rng, False), "b.js"))
            cases.append(("boundary page", "boundary page %d" % i, boundary_input(rng, True), "b.htm"))

        with concurrent.futures.ProcessPoolExecutor(max_workers=opt.jobs) as pool:
            futures = []
            for i, case in enumerate(cases):
                futures.append(pool.submit(check_one, brv, os.path.join(top, "w%d" % i), case))
            for fut, case in zip(futures, cases):
                result = fut.result()
                record(case[0])
                if result is not None:
                    on_difference(*result)
                    if len(differences) >= opt.max_differences:
                        notes.append("Stopped after %d differences." % len(differences))
                        for f in futures:
                            f.cancel()
                        break
    finally:
        shutil.rmtree(top, ignore_errors=True)

    total = sum(counts.values())
    summary = ", ".join("%d %s" % (n, k) for k, n in counts.items())
    print("model-check: %d inputs compared (%s); %d difference(s)" % (total, summary, len(differences)))

    if opt.findings:
        lines = ["## %s" % (opt.label or brv), "",
                 "Run at %s UTC against `%s`." % (started.strftime("%Y-%m-%d %H:%M"), brv), "",
                 "Inputs compared: %d (%s); random inputs from seed %d."
                 % (total, summary, opt.seed), ""]
        if opt.corpus:
            lines.append("Corpus: `%s`, its big inputs %s, and every source file corpus.txt lists, unedited."
                         % (opt.corpus, "whole" if not opt.corpus_bytes
                            else "cut to their first %d bytes" % opt.corpus_bytes))
            lines.append("")
        if not differences:
            lines.append("No differences: output file, standard output and exit status agreed on every input.")
        else:
            lines.append("Differences (each reduced to a smallest input that still differs):")
            lines.append("")
            for kind, name, small, theirs, ours in differences:
                if name is None:
                    continue
                lines.extend(describe(kind, name, small, theirs, ours))
            lines.extend(notes)
        lines.append("")
        with open(opt.findings, "w") as f:
            f.write("\n".join(lines))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
