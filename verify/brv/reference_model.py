#!/usr/bin/env python3
"""A slow, literal model of brv's pass, one step at a time.

It is written from brv's rules, not from its C++ code, so that the two can be
held against each other: given the input bytes and the input's name (which
decides the starting mode) it gives the output bytes, the whole standard
output (the progress text and any message) and the exit status.

    python3 verify/brv/reference_model.py infile outfile [--name NAME]

runs like brv itself: it prints what brv would print, writes the output file
where brv would, and ends with brv's status. --name decides the mode from
NAME instead of infile (so a file can be modelled as a script or a page
whatever it is called). As a module, run_model(data, name) returns
(output bytes or None, stdout bytes, status).

Nothing here is clever: every test is written out in the order the rules
decide it, byte by byte, so that a reader can check it against the rules.
"""

import os
import sys

VERSION = "1.1.0"
USAGE = ("Brevimo " + VERSION + ": compacts JavaScript in scripts and web pages\n"
         "usage: brv infile outfile\n").encode()

# The modes of the pass.
MARKUP = "Markup"
CODE = "Code"
ENCLOSED = "Enclosed"

# The words that keep one blank after them, tested in this order.
SPACED_KEYWORDS = (b"var", b"new", b"throw", b"typeof", b"case")

BLANK = 0x20
TAB = 0x09
LF = 0x0A
CR = 0x0D
BACKSLASH = ord("\\")
DQUOTE = ord('"')
SQUOTE = ord("'")


class Stop(Exception):
    """The pass stops with an internal error; code is 1, 2 or 3."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


def is_letter(b):
    return (0x41 <= b <= 0x5A) or (0x61 <= b <= 0x7A)


def is_digit(b):
    return 0x30 <= b <= 0x39


def fold(b):
    """ASCII A-Z to a-z; every other byte as it is."""
    if 0x41 <= b <= 0x5A:
        return b + 0x20
    return b


class ScanState:
    def __init__(self, mode):
        self.mode = mode
        self.inLineComment = False
        self.inBlockComment = False
        self.inDoubleQuote = False
        self.inSingleQuote = False
        self.spaceAfterKeyword = False
        self.functionHead = False
        self.afterElse = False
        self.afterReturn = False
        self.cursor = 0


class Pass:
    def __init__(self, data, mode):
        self.data = data
        self.out = bytearray()
        self.progress = bytearray()
        self.s = ScanState(mode)

    # Pattern tests: a pattern that would need bytes past the end never
    # matches, and nothing past the end is read.

    def at(self, pattern):
        c = self.s.cursor
        if c + len(pattern) > len(self.data):
            return False
        return self.data[c:c + len(pattern)] == pattern

    def at_folded(self, pattern):
        c = self.s.cursor
        if c + len(pattern) > len(self.data):
            return False
        for i in range(len(pattern)):
            if fold(self.data[c + i]) != pattern[i]:
                return False
        return True

    def byte(self):
        return self.data[self.s.cursor]

    def next_byte(self):
        """The byte after the cursor, or None past the end."""
        c = self.s.cursor + 1
        if c < len(self.data):
            return self.data[c]
        return None

    def write(self, b):
        self.out.append(b)

    def write_bytes(self, bs):
        self.out.extend(bs)

    def last_out(self):
        if len(self.out) == 0:
            return None
        return self.out[-1]

    def take_back(self):
        del self.out[-1]

    # The pass.

    def run(self):
        while self.s.cursor < len(self.data):
            # The progress line before every step.
            self.progress.extend(b"%d\r" % self.s.cursor)
            if self.s.mode == MARKUP:
                self.markup_step()
            elif self.s.mode == CODE:
                self.code_step()
            elif self.s.mode == ENCLOSED:
                self.enclosed_step()
        return bytes(self.out)

    def markup_step(self):
        s = self.s
        if self.at_folded(b"<script"):
            s.mode = CODE
            # The tag is copied through its first ">" in this one step.
            while s.cursor < len(self.data):
                b = self.byte()
                self.write(b)
                s.cursor += 1
                if b == ord(">"):
                    break
            return
        self.write(self.byte())
        s.cursor += 1

    def code_step(self):
        s = self.s
        b = self.byte()
        # 1. Script end: only the "<" is written here.
        if self.at_folded(b"</script"):
            self.write(b)
            s.mode = MARKUP
            s.cursor += 1
            return
        # 2. Line comment.
        if b == ord("/") and self.next_byte() == ord("/"):
            s.inLineComment = True
            s.mode = ENCLOSED
            s.cursor += 2
            return
        # 3. HTML comment opener, alone on its line.
        if self.at(b"<!--"):
            self.write_bytes(b"<!--\n")
            s.inLineComment = True
            s.mode = ENCLOSED
            s.cursor += 4
            return
        # 4. Block comment.
        if b == ord("/") and self.next_byte() == ord("*"):
            s.inBlockComment = True
            s.mode = ENCLOSED
            s.cursor += 2
            return
        # 5. Double quote.
        if b == DQUOTE:
            self.write(b)
            s.inDoubleQuote = True
            s.mode = ENCLOSED
            s.afterReturn = False
            s.cursor += 1
            return
        # 6. Single quote.
        if b == SQUOTE:
            self.write(b)
            s.inSingleQuote = True
            s.mode = ENCLOSED
            s.afterReturn = False
            s.cursor += 1
            return
        # 7. Everything else is ordinary code.
        self.compaction_step()

    def enclosed_step(self):
        s = self.s
        b = self.byte()
        if s.inLineComment:
            if self.at(b"-->"):
                self.write_bytes(b"//-->\n")
                s.cursor += 1
            elif b == LF:
                s.inLineComment = False
                s.mode = CODE
                s.cursor += 1
            else:
                s.cursor += 1
            return
        if s.inBlockComment:
            if b == ord("*") and self.next_byte() == ord("/"):
                s.inBlockComment = False
                s.mode = CODE
                s.cursor += 2
            else:
                s.cursor += 1
            return
        if s.inDoubleQuote or s.inSingleQuote:
            quote = DQUOTE if s.inDoubleQuote else SQUOTE
            if b == BACKSLASH and self.at(b"\\\r\n"):
                s.cursor += 3
                return
            if b == BACKSLASH and self.next_byte() == LF:
                s.cursor += 2
                return
            if b == quote and self.data[s.cursor - 1] != BACKSLASH:
                if s.inDoubleQuote:
                    s.inDoubleQuote = False
                else:
                    s.inSingleQuote = False
                s.mode = CODE
            self.write(b)
            s.cursor += 1
            return
        raise Stop(3)

    # The code-compaction step.

    def resolve_pending(self, b):
        """Resolves the pending separator for b; True when a blank was
        written for afterElse."""
        s = self.s
        wrote_for_else = False
        if s.afterElse and b != ord("{"):
            self.write(BLANK)
            wrote_for_else = True
        elif s.afterReturn:
            if b in b";[}({":
                pass
            elif is_letter(b) or is_digit(b):
                self.write(BLANK)
            else:
                raise Stop(1)
        s.afterElse = False
        s.afterReturn = False
        return wrote_for_else

    def compaction_step(self):
        s = self.s
        b = self.byte()
        # 1. Spaced keyword followed by a blank, tab, line feed or carriage
        # return; only its first letter is written now.
        for word in SPACED_KEYWORDS:
            if self.at(word):
                after = s.cursor + len(word)
                if after < len(self.data) and self.data[after] in (BLANK, TAB, LF, CR):
                    self.resolve_pending(b)
                    self.write(b)
                    s.spaceAfterKeyword = True
                    s.cursor += 1
                    return
        # 2. function
        if self.at(b"function"):
            self.resolve_pending(b)
            self.write(b)
            s.spaceAfterKeyword = True
            s.functionHead = True
            s.cursor += 1
            return
        # 3. else
        if self.at(b"else"):
            self.resolve_pending(b)
            self.write_bytes(b"else")
            s.cursor += 4
            s.afterElse = True
            return
        # 4. return
        if self.at(b"return"):
            self.resolve_pending(b)
            self.write_bytes(b"return")
            s.cursor += 6
            s.afterReturn = True
            return
        # 5. break
        if self.at(b"break"):
            self.resolve_pending(b)
            self.write_bytes(b"break")
            s.cursor += 5
            return
        # 6 to 8: blanks and line breaks.
        if b in (BLANK, TAB, CR, LF):
            self.blank_and_break(b)
            return
        # 9. The general rule.
        wrote_for_else = self.resolve_pending(b)
        if b == ord("(") and s.functionHead and not wrote_for_else:
            s.spaceAfterKeyword = False
        if b in b"{}" and self.last_out() == LF:
            self.take_back()
        self.write(b)
        s.cursor += 1

    def blank_and_break(self, b):
        s = self.s
        if b == BLANK or b == TAB:
            if s.spaceAfterKeyword and not s.functionHead:
                self.write(BLANK)
                s.spaceAfterKeyword = False
            elif s.spaceAfterKeyword and s.functionHead:
                s.spaceAfterKeyword = False
                s.functionHead = False
                n = self.next_byte()
                if n is not None and (is_letter(n) or n == ord("_")):
                    self.write(BLANK)
            s.cursor += 1
            return
        if b == CR:
            s.cursor += 1
            return
        if b == LF:
            s.afterElse = False
            s.afterReturn = False
            if self.last_out() in (LF, ord(";"), BLANK):
                self.take_back()
            if self.last_out() is None or self.last_out() in b",{}":
                pass
            else:
                self.write(LF)
            s.cursor += 1
            return
        raise Stop(2)


def starting_mode(name):
    """Code when the name's last three characters are exactly ".js"."""
    if isinstance(name, str):
        name = os.fsencode(name)
    if len(name) >= 3 and name[-3:] == b".js":
        return CODE
    return MARKUP


def run_model(data, name):
    """The pass over data, the mode decided by name.

    Returns (output bytes, or None when no output is written; the whole
    standard output; the exit status)."""
    p = Pass(data, starting_mode(name))
    try:
        out = p.run()
    except Stop as stop:
        return None, bytes(p.progress) + b"Internal error %d\n" % stop.code, 1
    return out, bytes(p.progress), 0


def run_command(argv, mode_name=None):
    """A whole run of brv with these arguments: (stdout bytes, status).
    Writes the output file as brv would."""
    if len(argv) != 2:
        return USAGE, 0
    infile, outfile = argv
    if os.fsencode(infile) == os.fsencode(outfile):
        return b"I don't want you to over-write your existing js file\n", 1
    try:
        f = open(infile, "rb")
    except IsADirectoryError:
        # brv opens a directory but cannot read it.
        return b"can't read " + os.fsencode(infile) + b"\n", 1
    except OSError:
        return os.fsencode(infile) + b" doesn't exist\n", 1
    try:
        data = f.read()
    except OSError:
        return b"can't read " + os.fsencode(infile) + b"\n", 1
    out, stdout, status = run_model(data, mode_name if mode_name is not None else infile)
    if out is None:
        return stdout, status
    try:
        with open(outfile, "wb") as g:
            g.write(out)
    except OSError:
        return stdout + b"can't write to " + os.fsencode(outfile), 1
    return stdout, 0

# The documented examples: mode name, input, output (or "Internal error 1").
# ⏎ is a line feed, ␍ a carriage return, ⇥ a tab.
EXAMPLES = [
    ("x.htm", "a<SCRIPT language=x>b = 1;</Script>c", "a<SCRIPT language=x>b=1;</Script>c"),
    ("x.htm", "<script", "<script"),
    ("x.htm", "<scripts>a b</scripts>", "<scripts>ab</scripts>"),
    ("x.htm", '<script src="x>y.js">a = 1;</script>', '<script src="x>y.js">a = 1;</script>'),
    ("x.js", "</script>a  b", "</script>a  b"),
    ("x.js", "a = 1 // note⏎b = 2", "a=1b=2"),
    ("x.js", "//", ""),
    ("x.js", "/*", ""),
    ("x.js", "/", "/"),
    ("x.js", "a/**/b", "ab"),
    ("x.js", "/*/ x */y", "y"),
    ("x.htm", "<script>⏎<!--⏎function f() { return 1; }⏎//-->⏎</script>",
     "<script>⏎<!--⏎function f(){return 1;}//-->⏎</script>"),
    ("x.js", "<!-- a --> b⏎c", "<!--⏎//-->⏎c"),
    ("x.js", "// --> -->⏎", "//-->⏎//-->⏎"),
    ("x.js", 's = "a\\"b";', 's="a\\"b";'),
    ("x.js", 's = "a\\\\"; t = 1;', 's="a\\\\"; t = 1;'),
    ("x.js", 's = "a\\⏎b";', 's="ab";'),
    ("x.js", 's = "a\\␍⏎b";', 's="ab";'),
    ("x.js", 's = "a\\\\\\⏎" + b', 's="a\\\\"+b'),
    ("x.js", "s = 'it\"s';", "s='it\"s';"),
    ("x.htm", '<script>x = "</script>";</script>', '<script>x="</script>";</script>'),
    ("x.js", 's = "abc', 's="abc'),
    ("x.js", "a </scrip", "a</scrip"),
    ("x.js", "var  x = 1;⏎", "var x=1⏎"),
    ("x.js", "var⇥x", "var x"),
    ("x.js", "var ⏎x", "var⏎x"),
    ("x.js", "var⏎x = 1", "var⏎x =1"),
    ("x.js", "var⏎ ⏎x", "var⏎⏎x"),
    ("x.js", "new⏎else x", "new⏎else  x"),
    ("x.js", "variable = 1", "variable=1"),
    ("x.js", "renew x", "renew x"),
    ("x.js", "Var x", "Varx"),
    ("x.js", "function f(a, b) {⏎  return a;⏎}", "function f(a,b){return a}"),
    ("x.js", "function (a) {}", "function(a){}"),
    ("x.js", "function  f()", "functionf()"),
    ("x.js", "functional x", "functional x"),
    ("x.js", "x = function(a) { switch (a) { case 1: } }", "x=function(a){switch(a){case1:}}"),
    ("x.js", "x = function (a) { switch (a) { case 1: } }", "x=function(a){switch(a){case 1:}}"),
    ("x.js", "if (a) { b(); } else { c(); }", "if(a){b();}else{c();}"),
    ("x.js", "else if (a)", "else if(a)"),
    ("x.js", "else x = 1", "else x=1"),
    ("x.js", "elsewhere = 1", "else where=1"),
    ("x.js", "if (a) x(); else return 1;", "if(a)x();else return 1;"),
    ("x.js", "return new X();", "return new X();"),
    ("x.js", "return typeof x", "return typeof x"),
    ("x.js", "return;", "return;"),
    ("x.js", "return x", "return x"),
    ("x.js", "return(x)", "return(x)"),
    ("x.js", "return [1]", "return[1]"),
    ("x.js", "return {a:1}", "return{a:1}"),
    ("x.js", "returnValue = 1", "return Value=1"),
    ("x.js", 'return "s" + t', 'return"s"+t'),
    ("x.js", "return 's' + t", "return's'+t"),
    ("x.js", 'else "x" + y', 'else"x" +y'),
    ("x.js", "return //c⏎x", "return x"),
    ("x.js", "return //c⏎-1", "Internal error 1"),
    ("x.js", "functionelse( x", "functionelse ( x"),
    ("x.js", "return -1;", "Internal error 1"),
    ("x.js", "return !x", "Internal error 1"),
    ("x.js", "return _x", "Internal error 1"),
    ("x.js", "return_value = 1", "Internal error 1"),
    ("x.htm", "<script>return</script><script>-1</script>", "Internal error 1"),
    ("x.js", "break;", "break;"),
    ("x.js", "break label;", "breaklabel;"),
    ("x.js", "function $f()", "function$f()"),
    ("x.js", "elseif(x)", "else if(x)"),
    ("x.js", "x = {⏎ a: 1⏎};⏎y = 1;", "x={a:1}y=1;"),
    ("x.js", "a;⏎;⏎b", "a⏎⏎b"),
    ("x.js", "a;⏎b", "a⏎b"),
    ("x.js", "a;;⏎b", "a;⏎b"),
    ("x.js", "a,⏎b", "a,b"),
    ("x.js", "a;⏎⏎⏎b", "a⏎b"),
    ("x.js", "a;␍⏎b", "a⏎b"),
    ("x.js", "⏎⏎a", "a"),
    ("x.js", "}⏎}", "}}"),
    ("x.js", "x⏎}", "x}"),
    ("x.js", "{⏎x", "{x"),
    ("x.js", "for (var i in x)", "for(var iinx)"),
]


def unmark(text):
    return text.replace("⏎", "\n").replace("␍", "\r").replace("⇥", "\t").encode()


def self_test():
    """Holds the model to the documented examples and progress texts."""
    bad = 0
    for name, given, wanted in EXAMPLES:
        out, stdout, status = run_model(unmark(given), name)
        got = "Internal error 1" if out is None and stdout.endswith(b"Internal error 1\n") \
            else (out.decode("latin-1") if out is not None else repr(stdout))
        want = wanted if wanted == "Internal error 1" else unmark(wanted).decode("latin-1")
        if got != want:
            bad += 1
            print("FAIL %s %r: got %r, wanted %r" % (name, given, got, want))
    for data, wanted in ((b"abc", (b"abc", b"0\r1\r2\r", 0)),
                         (b"return -1", (None, b"0\r6\r7\rInternal error 1\n", 1)),
                         (b"", (b"", b"", 0))):
        if run_model(data, "x.js") != wanted:
            bad += 1
            print("FAIL progress of %r: %r" % (data, run_model(data, "x.js")))
    print("%s" % ("self-test passed" if bad == 0 else "self-test FAILED"))
    return 1 if bad else 0


def main():
    args = sys.argv[1:]
    if args == ["--self-test"]:
        return self_test()
    mode_name = None
    if len(args) == 4 and args[2] == "--name":
        mode_name = args[3]
        args = args[:2]
    stdout, status = run_command(args, mode_name)
    sys.stdout.buffer.write(stdout)
    sys.stdout.buffer.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
