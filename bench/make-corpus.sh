#!/usr/bin/env bash
# Builds the benchmark inputs from Debian's packaged JavaScript libraries and
# their example and test pages:
#   script.js      real .js files one after another, the set repeated to ~10 MiB
#   script-4m.js   the same stream to ~4 MiB  (for the scaling figure)
#   script-50m.js  the same stream to ~50 MiB (whole runs long enough to be steady)
#   script-64m.js  the same stream to ~64 MiB
#   page.html      real HTML pages with inline scripts, repeated to ~10 MiB
#   page-50m.html  the same pages to ~50 MiB
#   corpus.txt     what went in: files, edits, files left out, sizes, checksums
# and, with --check-shapes, the shapes brv-check is timed on (bench/check_bench.sh):
#   unseen-3m.js, unseen.js, unseen-30m.js  the scripts of
#                  verify/brv-check/verify-packages.txt not in the set above,
#                  edited the same way, to ~3, ~10 and ~30 MiB
#   oneline-3m.js, oneline.js, oneline-50m.js  the packages' minified scripts,
#                  edited, their line breaks made blanks, joined by ";" on one
#                  line, to ~3, ~10 and ~50 MiB
#   minified.js    the largest minified script of one line among them, edited
#
#   bench/make-corpus.sh [--check-shapes] [folder]   (default: build/bench-corpus)
#
# The same installed packages always give the same bytes: files are taken in
# byte order of their paths, whole, and each input stops at the first file
# boundary at or past its size.
#
# brv stops with "Internal error 1" when the token after a "return" it sees
# is not one of ; [ ( { } a letter, a digit, a quote or a line feed ("return -1",
# "return !x", "return $.x", and "return" inside names such as "rreturn =").
# Nearly every real library has such a return, so the files get two small
# deterministic edits that keep the code valid JavaScript with the same
# meaning (the check is textual, so an edit may also land in a comment or a
# string, which does not matter for a benchmark input):
#   - a return keyword followed by such a token gets "0," in front of it
#     ("return -1" becomes "return 0,-1": the comma yields the same value);
#   - a name that ends in "return" (or has "_"/"$" right after it) has that
#     "return" spelled "Return" in all its occurrences in the file.
# A file that still holds a return brv would stop on is left out. The check
# looks at the whole text, comments and strings included, so it is stricter
# than brv and does not depend on how brv splits the text into modes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
shapes=0
if [ "${1:-}" = --check-shapes ]; then shapes=1; shift; fi
out=${1:-$root/build/bench-corpus}

script_packages=(libjs-jquery libjs-jquery-ui libjs-underscore libjs-backbone libjs-prototype
                 libjs-scriptaculous libjs-mootools libjs-d3)
page_packages=(libjs-jquery-ui-docs libjs-jquery-flot-docs libjs-scriptaculous)

unseen_packages=()
[ "$shapes" = 0 ] || mapfile -t unseen_packages < <(grep -v '^#' "$root/verify/brv-check/verify-packages.txt" | grep .)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${script_packages[@]}" "${page_packages[@]}" "${unseen_packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "make-corpus: installing ${missing[*]}" >&2
  sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi

mkdir -p "$out"
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT

# Regular files only (the packages ship aliases as symbolic links), minified
# copies left out so there are comments and blanks to remove.
regular() { while IFS= read -r f; do if [ -f "$f" ] && [ ! -L "$f" ]; then printf '%s\n' "$f"; fi; done; }
dpkg -L "${script_packages[@]}" | grep -E '^/usr/share/javascript/.*\.js$' | grep -vE '[.-]min\.js$' |
  regular | LC_ALL=C sort -u > "$lists/scripts"
{
  dpkg -L libjs-jquery-ui-docs libjs-jquery-flot-docs | grep -E '^/usr/share/doc/.*\.html?$'
  dpkg -L libjs-scriptaculous | grep -E '^/usr/share/doc/libjs-scriptaculous/test/.*\.html?$'
} | regular | LC_ALL=C sort -u > "$lists/pages"
: > "$lists/unseen"
: > "$lists/minified"
if [ "$shapes" = 1 ]; then
  dpkg -L "${unseen_packages[@]}" | grep -E '^/usr/share/javascript/.*\.js$' | grep -vE '[.-]min\.js$' |
    regular | LC_ALL=C sort -u | LC_ALL=C comm -23 - "$lists/scripts" > "$lists/unseen"
  dpkg -L "${unseen_packages[@]}" "${script_packages[@]}" | grep -E '^/usr/share/javascript/.*[.-]min\.js$' |
    regular | LC_ALL=C sort -u > "$lists/minified"
fi

MiB=$((1024 * 1024))
perl - "$out" "$lists/scripts" "$lists/pages" $((4 * MiB)) $((10 * MiB)) $((50 * MiB)) $((64 * MiB)) "$lists/unseen" "$lists/minified" <<'PERL'
use strict;
use warnings;

my ($out, $scriptList, $pageList, $small, $medium, $steady, $large, $unseenList, $minifiedList) = @ARGV;
my $id = qr/[A-Za-z0-9_\$]/;
# What brv passes over between a return and the token after it.
my $skip = qr/(?:[ \t\r]|\/\/[^\n]*\n|\/\*.*?\*\/)*+/s;
my $goodNext = qr/[;\[\(\{\}A-Za-z0-9'"\n]/;

my @report;

sub lines { my ($file) = @_; open my $h, '<', $file or die "$file: $!"; my @l = <$h>; chomp @l; return @l; }
sub slurp { my ($file) = @_; open my $h, '<:raw', $file or die "$file: $!"; local $/; my $t = <$h>; return $t // ''; }

sub stops { my ($text) = @_; my $n = () = $text =~ /return$skip(?!$goodNext)/g; return $n; }

# Returns the edited text and the number of edits, or undef when brv would
# still stop on it.
sub prepare {
    my ($text) = @_;
    $text .= "\n" unless $text =~ /\n\z/;
    my $edits = 0;
    my %names;
    while ($text =~ /(?<!$id)($id*return$id*)(?!$id)/g) {
        my $name = $1;
        $names{$name} = 1 if $name ne 'return' && $name =~ /return(?:\z|[_\$])/;
    }
    for my $name (sort keys %names) {
        (my $renamed = $name) =~ s/return(?=\z|[_\$])/Return/g;
        next if $text =~ /(?<!$id)\Q$renamed\E(?!$id)/;  # would clash with a name in use
        $edits += $text =~ s/(?<!$id)\Q$name\E(?!$id)/$renamed/g;
    }
    $edits += $text =~ s/(?<!$id)(return$skip)(?=[^;\[\(\{\}A-Za-z0-9'"\n])/${1}0,/g;
    return stops($text) ? undef : ($text, $edits);
}

sub collect {
    my ($kind, $list, $want) = @_;
    my (@texts, $bytes, $edits, @left);
    for my $file (lines($list)) {
        my $text = slurp($file);
        next if $want && !$want->($text);
        my ($ready, $n) = prepare($text);
        if (!defined $ready) { push @left, $file; next; }
        push @texts, $ready;
        $bytes += length $ready;
        $edits += $n;
        push @report, sprintf("%s %8d %s", $kind, length $ready, $file);
    }
    die "make-corpus: no usable $kind files\n" unless @texts;
    push @report, "$kind files left out (brv would stop on them): $_" for @left;
    push @report, sprintf("%s set: %d files, %d bytes, %d edits, %d left out",
                          $kind, scalar @texts, $bytes, $edits, scalar @left);
    return \@texts;
}

# Whole files, the set over and over, until the size is reached.
sub build {
    my ($name, $texts, $size) = @_;
    my $body = '';
    my $i = 0;
    while (length $body < $size) { $body .= $texts->[$i]; $i = ($i + 1) % @$texts; }
    open my $h, '>:raw', "$out/$name" or die "$out/$name: $!";
    print $h $body;
    close $h or die "$out/$name: $!";
    push @report, sprintf("%-14s %9d bytes", $name, length $body);
}

my $scripts = collect('script', $scriptList);
# Pages that have at least one script block with something in it.
my $pages = collect('page', $pageList, sub { $_[0] =~ /<script\b[^>]*>(?!\s*<\/script)/i });

build('script-4m.js', $scripts, $small);
build('script.js', $scripts, $medium);
build('script-50m.js', $scripts, $steady);
build('script-64m.js', $scripts, $large);
build('page.html', $pages, $medium);
build('page-50m.html', $pages, $steady);

if (-s $unseenList) {
    my $unseen = collect('unseen', $unseenList);
    build('unseen-3m.js', $unseen, 3 * $medium / 10);
    build('unseen.js', $unseen, $medium);
    build('unseen-30m.js', $unseen, 3 * $medium);
    # One line: line breaks become blanks. Files with "//" anywhere are left
    # out: a comment to the end of its line, or a "//" in a URL that brv
    # reads as one after a literal it misreads, would drop the rest.
    my $minified = collect('minified', $minifiedList, sub { $_[0] !~ m{//} });
    my @lines = map { (my $t = $_) =~ s/\r?\n/ /g; $t =~ s/ +\z//; "$t;" } @$minified;
    build('oneline-3m.js', \@lines, 3 * $medium / 10);
    build('oneline.js', \@lines, $medium);
    build('oneline-50m.js', \@lines, 5 * $medium);
    my ($longest) = sort { length $b <=> length $a } grep { !/\n./ } @$minified;
    build('minified.js', [$longest], 1);
}

open my $r, '>', "$out/corpus.txt" or die;
print $r "$_\n" for @report;
PERL

(cd "$out" && sha256sum script-4m.js script.js script-50m.js script-64m.js page.html page-50m.html >> corpus.txt)
[ "$shapes" = 0 ] || (cd "$out" && sha256sum unseen-3m.js unseen.js unseen-30m.js oneline-3m.js oneline.js oneline-50m.js minified.js >> corpus.txt)
grep -E ' set: |bytes$' "$out/corpus.txt" >&2
