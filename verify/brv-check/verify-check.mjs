// Checks brv-check's verdicts against a ground truth of its own.
//
//   node verify/brv-check/verify-check.mjs --brv BRV --list LIST --out FINDINGS.md
//        [--check BRV-CHECK] [--commit ID] [--cache DIR] [--jobs N]
//
// LIST has one input file a line (".js" names are scripts, others pages).
// For every file, brv is run; the truth is
//   stop     brv said "Internal error 1"; the place is the last progress
//            offset before it, as input line and byte column (1-based);
//   changed  the output no longer parses, or parses to another tree (pages:
//            the text between script blocks, their number, a JavaScript
//            block's tree, a JSON block's value or another block's bytes);
//   safe     otherwise;
// and files whose input itself is not JavaScript are put aside.
// Trees come from acorn, not from the parser brv-check uses: positions,
// raw text and comments are left out, literals compared by value, template
// literals by their cooked text (and raw text where a tag can see it).
// Then brv-check is run on each file and its verdict compared with the truth.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const self = fileURLToPath(import.meta.url);

// ---------------------------------------------------------------------------
// The truth (runs in worker threads: deep trees need a large stack)

let acorn = null;
export function loadAcorn(modules) {
  if (!acorn) acorn = createRequire(path.join(path.resolve(modules), 'x.js'))('acorn');
  return acorn;
}

const GOALS = {
  script: { sourceType: 'script' },
  module: { sourceType: 'module' },
  commonjs: { sourceType: 'script', allowReturnOutsideFunction: true },
};

// A script that imports this one may have each tree rewritten before it is
// compared (forms that mean the same taken as one).
let normalizeTree = (tree) => tree;
export function setTreeNormalizer(fn) { normalizeTree = fn; }

export function parseAs(text, goal) {
  return normalizeTree(acorn.parse(text, { ecmaVersion: 'latest', allowHashBang: true, ...GOALS[goal] }));
}

// The first goal the text parses as, with its tree, or the script error.
export function parseAny(text, goals = ['script', 'module', 'commonjs']) {
  let first = null;
  for (const goal of goals) {
    try {
      return { goal, tree: parseAs(text, goal) };
    } catch (e) {
      first ??= e;
    }
  }
  return { error: first };
}

// Pieces of JavaScript whose trees differ only in empty statements.
let emptyOnly = 0;

const SKIP = new Set(['start', 'end', 'loc', 'range', 'raw']);

function literalValue(n) {
  if (n.regex) return `re:/${n.regex.pattern}/${n.regex.flags}`;
  if (n.bigint !== undefined) return `big:${n.bigint}`;
  const v = n.value;
  if (typeof v === 'number' && Object.is(v, -0)) return 'number:-0';
  return `${typeof v}:${String(v)}`;
}

// Null when the trees are the same, else the innermost pair of nodes that
// holds the first difference.
function compareTrees(a, b, na, nb) {
  if (a === b) return null;
  if (a === null || b === null || typeof a !== typeof b) return [na, nb];
  if (Array.isArray(a)) {
    if (!Array.isArray(b)) return [na, nb];
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; i++) {
      const d = compareTrees(a[i], b[i], na, nb);
      if (d) return d;
    }
    if (a.length !== b.length) return [a[n] ?? na, b[n] ?? nb];
    return null;
  }
  if (typeof a !== 'object') return a === b ? null : [na, nb];
  if (typeof a.type === 'string' && typeof a.start === 'number') {
    na = a;
    nb = b;
    if (a.type !== b.type) return [a, b];
    if (a.type === 'Literal') return literalValue(a) === literalValue(b) ? null : [a, b];
    if (a.type === 'TemplateElement') {
      return a.value.cooked === b.value.cooked && a.tail === b.tail ? null : [a, b];
    }
    if (a.type === 'TaggedTemplateExpression') {
      const qa = a.quasi.quasis, qb = b.quasi.quasis;
      for (let i = 0; i < Math.min(qa.length, qb.length); i++) {
        if (qa[i].value.raw !== qb[i].value.raw) return [qa[i], qb[i]];
      }
    }
  }
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) {
    if (SKIP.has(k)) continue;
    if (k === 'value' && a.type === 'TemplateElement') continue;
    let x = a[k], y = b[k];
    // An empty statement in a list of statements does nothing: dropping
    // one (";" alone on a line) is no change. Elsewhere ("if (a);") it is
    // a body, and stays.
    if ((k === 'body' || k === 'consequent') && Array.isArray(x) && Array.isArray(y) && compareTrees.lenient) {
      x = x.filter((s) => s?.type !== 'EmptyStatement');
      y = y.filter((s) => s?.type !== 'EmptyStatement');
    }
    const d = compareTrees(x, y, na, nb);
    if (d) return d;
  }
  return null;
}

// Tokens without semicolons (brv turns many into line breaks), as far as
// the text can be read.
function tokens(text, goal) {
  const out = [];
  try {
    for (const t of acorn.tokenizer(text, { ecmaVersion: 'latest', allowHashBang: true, ...GOALS[goal] })) {
      if (t.type.label === ';') continue;
      out.push({ key: `${t.type.label}\u0000${typeof t.value === 'string' ? t.value : String(t.value)}`, start: t.start });
    }
  } catch {
    // the tokens so far
  }
  return out;
}

// Where in the input an output that no longer parses goes wrong: the first
// token that differs, or the input token matching where the parse failed.
function locateBreak(input, output, goal, errorPos) {
  const ti = tokens(input, goal), to = tokens(output, goal);
  let i = 0;
  while (i < ti.length && i < to.length && ti[i].key === to[i].key) i++;
  let j = to.findIndex((t) => t.start >= errorPos);
  if (j < 0) j = to.length;
  j = Math.max(0, j - 1);
  const k = Math.min(i, j);
  return { inPos: ti[k]?.start ?? input.length, outPos: to[k]?.start ?? errorPos };
}

// The verdict on one piece of JavaScript: null when it is the same.
export function compareJs(input, output, goals) {
  const pi = parseAny(input, goals);
  if (!pi.tree) return { aside: `input does not parse: ${pi.error.message}` };
  let treeOut;
  try {
    treeOut = parseAs(output, pi.goal);
  } catch (e) {
    const where = locateBreak(input, output, pi.goal, e.pos ?? 0);
    return { why: `output does not parse (${pi.goal}): ${e.message}`, ...where };
  }
  compareTrees.lenient = true;
  const d = compareTrees(pi.tree, treeOut, pi.tree, treeOut);
  if (!d) {
    compareTrees.lenient = false;
    if (compareTrees(pi.tree, treeOut, pi.tree, treeOut)) emptyOnly++;
    return null;
  }
  return { why: `tree differs at ${d[0].type}${d[0].type !== d[1].type ? ` / ${d[1].type}` : ''}`, inPos: d[0].start, outPos: d[1].start };
}

// A tag's attributes from `j` (after its name) to its ">", as a browser
// reads them: a quoted value may hold ">", an unquoted one ends at a blank
// or ">". Gives them with the index after the ">".
function readAttributes(html, lower, j) {
  const n = html.length;
  const attrs = {};
  while (j < n && html[j] !== '>') {
    if (/[\s/]/.test(html[j])) { j++; continue; }
    let s = j++;  // a name may start with "="
    while (j < n && !/[\s/>=]/.test(html[j])) j++;
    const name = lower.slice(s, j);
    while (j < n && /\s/.test(html[j])) j++;
    let value = '';
    if (html[j] === '=') {
      j++;
      while (j < n && /\s/.test(html[j])) j++;
      if (html[j] === '"' || html[j] === "'") {
        const e = html.indexOf(html[j], j + 1);
        value = html.slice(j + 1, e < 0 ? n : e);
        j = e < 0 ? n : e + 1;
      } else {
        s = j;
        while (j < n && !/[\s>]/.test(html[j])) j++;
        value = html.slice(s, j);
      }
    }
    if (name && !(name in attrs)) attrs[name] = value;
  }
  return { attrs, end: Math.min(j + 1, n) };
}

// Elements whose text runs to their own end tag: a "<script" in it is text.
const TEXT_ELEMENTS = new Set(['textarea', 'title', 'style', 'xmp', 'iframe', 'noembed', 'noframes', 'noscript']);

// Script blocks by the browser's rule: tags read whole with their
// attributes, "<script" then its attributes to ">", the text up to the first
// "</script"; HTML comments, "<!" and "<?" declarations, and the text of the
// elements above skipped.
export function scriptBlocks(html) {
  const blocks = [];
  const lower = html.toLowerCase();
  const n = html.length;
  let i = 0;
  while (i < n) {
    const lt = html.indexOf('<', i);
    if (lt < 0) break;
    if (html.startsWith('<!--', lt)) {
      if (html.startsWith('>', lt + 4)) i = lt + 5;
      else if (html.startsWith('->', lt + 4)) i = lt + 6;
      else {
        const e = html.indexOf('-->', lt + 4);
        i = e < 0 ? n : e + 3;
      }
      continue;
    }
    const c = html[lt + 1] ?? '';
    if (c === '!' || c === '?') {
      const e = html.indexOf('>', lt + 2);
      i = e < 0 ? n : e + 1;
      continue;
    }
    const endTag = c === '/' && /[A-Za-z]/.test(html[lt + 2] ?? '');
    if (!endTag && !/[A-Za-z]/.test(c)) {
      i = lt + 1;
      continue;
    }
    let j = lt + (endTag ? 2 : 1);
    while (j < n && !/[\s/>]/.test(html[j])) j++;
    const name = lower.slice(lt + 1, j);
    const tag = readAttributes(html, lower, j);
    if (endTag || name !== 'script') {
      i = tag.end;
      if (endTag) continue;
      if (name === 'plaintext') break;
      if (TEXT_ELEMENTS.has(name)) {
        const close = new RegExp(`</${name}[\\s/>]`, 'g');
        close.lastIndex = i;
        const m = close.exec(lower);
        i = m ? m.index : n;
      }
      continue;
    }
    const start = tag.end;
    const close = /<\/script[\s/>]/g;
    close.lastIndex = start;
    let m = close.exec(lower);
    // "</script" at the very end of the page closes it too.
    const end = m ? m.index : (lower.endsWith('</script') && n - 8 >= start ? n - 8 : n);
    blocks.push({ tagStart: lt, start, end, kind: blockKind(tag.attrs) });
    i = end === n ? n : end + 8;
  }
  return blocks;
}

const JS_TYPES = new Set(['', 'text/javascript', 'application/javascript', 'text/ecmascript', 'application/ecmascript',
  'application/x-javascript', 'application/x-ecmascript', 'text/x-javascript', 'text/x-ecmascript', 'text/jscript',
  'text/livescript', 'text/javascript1.0', 'text/javascript1.1', 'text/javascript1.2', 'text/javascript1.3',
  'text/javascript1.4', 'text/javascript1.5']);

function blockKind(attrs) {
  // No type but a language: the type is "text/" and the language.
  if (!('type' in attrs) && !attrs.language) return 'js';
  const t = ('type' in attrs ? attrs.type : `text/${attrs.language}`).trim().toLowerCase();
  if (JS_TYPES.has(t)) return 'js';
  if (t === 'module') return 'module';
  if (t === 'importmap' || t === 'speculationrules' || t === 'application/json' || t.endsWith('+json') || t === 'text/json') return 'json';
  return `other:${t}`;
}

export function pageParts(html) {
  const blocks = scriptBlocks(html);
  const markup = [];
  let at = 0;
  for (const b of blocks) {
    markup.push(html.slice(at, b.start));
    at = b.end;
  }
  markup.push(html.slice(at));
  return { blocks, markup };
}

export function comparePage(input, output) {
  const pi = pageParts(input), po = pageParts(output);
  if (pi.blocks.length !== po.blocks.length || pi.markup.some((m, k) => m !== po.markup[k])) {
    // The first place where the page text differs.
    let k = 0;
    while (k < pi.markup.length && pi.markup[k] === po.markup[k]) k++;
    const baseIn = k === 0 ? 0 : pi.blocks[k - 1].end;
    const baseOut = k === 0 ? 0 : (po.blocks[k - 1]?.end ?? output.length);
    const a = pi.markup[k] ?? '', b = po.markup[k] ?? '';
    let c = 0;
    while (c < a.length && c < b.length && a[c] === b[c]) c++;
    const why = pi.blocks.length !== po.blocks.length
      ? `script blocks: ${pi.blocks.length} in, ${po.blocks.length} out` : 'page text between script blocks differs';
    return { why, inPos: baseIn + c, outPos: baseOut + c };
  }
  let aside = null;
  for (let k = 0; k < pi.blocks.length; k++) {
    const bi = pi.blocks[k], bo = po.blocks[k];
    const a = input.slice(bi.start, bi.end), b = output.slice(bo.start, bo.end);
    if (bi.kind === 'js' || bi.kind === 'module') {
      if (a === b) continue;
      const r = compareJs(a, b, bi.kind === 'module' ? ['module'] : ['script']);
      if (r?.aside) { aside ??= `script block ${k + 1}: ${r.aside}`; continue; }
      if (r) return { ...r, why: `script block ${k + 1}: ${r.why}`, inPos: bi.start + r.inPos, outPos: bo.start + r.outPos };
    } else if (bi.kind === 'json') {
      let va = null;
      try { va = JSON.stringify(JSON.parse(a)); } catch { /* compared as bytes */ }
      let vb;
      try { vb = JSON.stringify(JSON.parse(b)); } catch { vb = undefined; }
      if (va === null ? a !== b : va !== vb) return { why: `JSON block ${k + 1} differs`, inPos: bi.start, outPos: bo.start };
    } else if (a !== b) {
      let c = 0;
      while (c < a.length && c < b.length && a[c] === b[c]) c++;
      return { why: `${bi.kind.slice(6)} block ${k + 1} changed`, inPos: bi.start + c, outPos: bo.start + c };
    }
  }
  return aside ? { aside } : null;
}

export function lineCol(buf, pos) {
  let line = 1, last = -1;
  for (let i = buf.indexOf(10); i >= 0 && i < pos; i = buf.indexOf(10, i + 1)) { line++; last = i; }
  return { line, col: pos - last };
}

function truthOf(job) {
  loadAcorn(job.modules);
  emptyOnly = 0;
  const inBuf = fs.readFileSync(job.file);
  const input = inBuf.toString('utf8');
  const isScript = job.file.endsWith('.js');
  if (!isScript && pageParts(input).blocks.every((b) => input.slice(b.start, b.end).trim() === '')) {
    return { truth: 'nocode' };
  }
  if (job.stop !== undefined) {
    const { line, col } = lineCol(inBuf, job.stop);
    return { truth: 'stop', offset: job.stop, line, col, inPos: job.stop };
  }
  if (job.brvFailed) return { truth: 'aside', why: `brv: ${job.brvFailed}` };
  const output = fs.readFileSync(job.out).toString('utf8');
  let r;
  if (isScript) {
    r = input === output ? (parseAny(input).tree ? null : { aside: 'input does not parse' }) : compareJs(input, output);
  } else {
    r = comparePage(input, output);
  }
  if (r === null) return { truth: 'safe', emptyOnly: emptyOnly > 0 || undefined };
  if (r.aside) return { truth: 'aside', why: r.aside };
  // Positions so far count UTF-16 units; the report counts bytes.
  const inPos = Buffer.byteLength(input.slice(0, r.inPos), 'utf8');
  const { line, col } = lineCol(inBuf, inPos);
  return {
    truth: 'changed', why: r.why, line, col, inPos,
    outSnippet: JSON.stringify(output.slice(Math.max(0, r.outPos - 40), r.outPos + 60)),
  };
}

// (Workers of a script that imports this one have workerData of their own.)
if (!isMainThread && workerData?.role === undefined) {
  parentPort.on('message', (job) => {
    let res;
    try {
      res = truthOf(job);
    } catch (e) {
      res = { truth: 'aside', why: `verifier failed: ${e && e.message}` };
    }
    parentPort.postMessage({ id: job.id, ...res });
  });
}

// ---------------------------------------------------------------------------
// Running programs

export function run(cmd, args, { timeoutMs = 120000, keepTail = 0 } = {}) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const p = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = [], outLen = 0, err = '', timedOut = false;
    p.stdout.on('data', (d) => {
      if (keepTail) {
        out.push(d);
        outLen += d.length;
        while (out.length > 1 && outLen - out[0].length >= keepTail) outLen -= out.shift().length;
      } else out.push(d);
    });
    p.stderr.on('data', (d) => { if (err.length < 10000) err += d; });
    const timer = setTimeout(() => { timedOut = true; p.kill('SIGKILL'); }, timeoutMs);
    p.on('error', (e) => { err += String(e); });
    p.on('close', (code, signal) => {
      clearTimeout(timer);
      const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
      resolve({ code, signal, timedOut, seconds, stdout: Buffer.concat(out).toString('latin1'), stderr: err });
    });
  });
}

export async function pool(items, jobs, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: jobs }, async () => {
    while (next < items.length) {
      const k = next++;
      await fn(items[k], k);
    }
  }));
}

export async function runBrv(brv, file, tmp, id) {
  const out = path.join(tmp, `${id}${file.endsWith('.js') ? '.js' : '.html'}`);
  const r = await run(brv, [file, out], { keepTail: 4096, timeoutMs: 600000 });
  const tail = r.stdout;
  if (tail.includes('Internal error 1')) {
    const pieces = tail.slice(0, tail.lastIndexOf('Internal error 1')).split('\r');
    pieces.pop();
    const n = Number(pieces.pop());
    return { stop: n, out };
  }
  if (r.code !== 0) return { brvFailed: `status ${r.code ?? r.signal}: ${JSON.stringify(tail.slice(-80))}`, out };
  return { out };
}

// ---------------------------------------------------------------------------
// brv-check's verdict

export function readCheck(file, r) {
  const lines = r.stdout.split('\n');
  const places = [];
  let summary = null;
  const esc = file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const placeRe = new RegExp(`^${esc}:(\\d+):(\\d+): error: (.*)$`);
  const sumRe = new RegExp(`^${esc}: (safe|(\\d+) places?)$`);
  for (const l of lines) {
    let m = placeRe.exec(l);
    if (m) { places.push({ line: +m[1], col: +m[2], msg: m[3] }); continue; }
    m = /^ {4}write: {2}(.*)$/.exec(l);
    if (m && places.length && places.at(-1).write === undefined) { places.at(-1).write = m[1]; continue; }
    m = sumRe.exec(l);
    if (m) summary = m[1] === 'safe' ? 0 : +m[2];
  }
  const problems = [];
  if (r.signal) problems.push(`killed by ${r.signal}${r.timedOut ? ' (timed out)' : ''}`);
  else if (r.code !== 0 && r.code !== 1) problems.push(`exit status ${r.code}`);
  if (r.seconds > 10) problems.push(`ran ${r.seconds.toFixed(1)} s`);
  if (summary === null && !r.signal) problems.push('no summary line');
  if (summary !== null && summary !== places.length) problems.push(`summary says ${summary}, ${places.length} error lines`);
  if (!r.signal && summary !== null && (summary > 0) !== (r.code === 1)) problems.push(`exit status ${r.code} with summary ${summary}`);
  const flagged = places.length > 0 || (summary ?? 0) > 0 || r.code === 1;
  return { places, summary, flagged, problems, seconds: r.seconds, head: lines.slice(0, 8).map((l) => l.slice(0, 200)) };
}

// ---------------------------------------------------------------------------
// A small piece of the input that brv still changes: the innermost piece of
// the tree around the difference that does, on its own.

function pathTo(tree, pos) {
  const path = [tree];
  for (let node = tree; ;) {
    let next = null;
    for (const k of Object.keys(node)) {
      const v = node[k];
      for (const c of Array.isArray(v) ? v : [v]) {
        if (c && typeof c.type === 'string' && typeof c.start === 'number' && c.start <= pos && pos < Math.max(c.end, c.start + 1)) { next = c; break; }
      }
      if (next) break;
    }
    if (!next) return path;
    path.push(next);
    node = next;
  }
}

async function reduce(brv, tmp, js, pos) {
  let tree;
  try {
    tree = parseAny(js).tree;
  } catch {
    return null;
  }
  if (!tree) return null;
  const nodes = pathTo(tree, pos).reverse();
  // A piece and the statement after it, for a statement end that is lost.
  const pieces = [];
  for (const n of nodes) {
    pieces.push([n.start, n.end]);
    if (/Statement|Declaration/.test(n.type)) {
      const m = /^[\s;]*/.exec(js.slice(n.end, n.end + 200));
      const after = nodes.find((p) => Array.isArray(p.body) && p.body.includes(n));
      const sib = after?.body[after.body.indexOf(n) + 1];
      if (sib) pieces.push([n.start, sib.end]);
      else if (m) pieces.push([n.start, n.end + m[0].length]);
    }
  }
  let k = 0;
  for (const [a, b] of pieces) {
    if (b - a > 4000) break;
    const src = js.slice(a, b);
    const f = path.join(tmp, `reduce-${k++}.js`);
    fs.writeFileSync(f, src);
    const r = await runBrv(brv, f, tmp, `reduced-${k}`);
    let verdict = null;
    if (r.stop === undefined && !r.brvFailed) {
      const out = fs.readFileSync(r.out, 'utf8');
      const v = src === out ? null : compareJs(src, out);
      if (v && !v.aside) verdict = { src, out };
    }
    fs.rmSync(f, { force: true });
    fs.rmSync(r.out, { force: true });
    if (verdict) return verdict;
  }
  return null;
}

async function reduceFor(brv, r) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'brv-reduce-'));
  try {
    const buf = fs.readFileSync(r.file);
    const text = buf.toString('utf8');
    const at = buf.subarray(0, r.inPos).toString('utf8').length;
    if (r.file.endsWith('.js')) return await reduce(brv, tmp, text, at);
    const b = scriptBlocks(text).find((x) => x.start <= at && at <= x.end && (x.kind === 'js'));
    return b ? await reduce(brv, tmp, text.slice(b.start, b.end), at - b.start) : null;
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------
// Every changed statement, not only the first: where the output still
// parses, the two trees are walked down their lists of statements, and each
// statement that differs should have a place of its own on its lines.

const isStatement = (n) => n && typeof n.type === 'string' && /Statement|Declaration$/.test(n.type);

function statementLists(n) {
  const lists = [];
  for (const k of Object.keys(n)) {
    if (SKIP.has(k)) continue;
    const v = n[k];
    if (Array.isArray(v) && v.length && v.every((x) => isStatement(x) || x?.type === 'SwitchCase')) lists.push(v);
    else if (v && typeof v === 'object' && typeof v.type === 'string') lists.push(...statementLists(v));
  }
  return lists;
}

function changedStatements(a, b, out) {
  const la = statementLists(a), lb = statementLists(b);
  const drop = (l) => l.filter((x) => x.type !== 'EmptyStatement');
  if (la.length !== lb.length || la.some((l, i) => drop(l).length !== drop(lb[i]).length)) { out.push(a); return; }
  compareTrees.lenient = true;
  let inner = 0;
  la.forEach((l, i) => {
    const x = drop(l), y = drop(lb[i]);
    x.forEach((s, j) => {
      if (!compareTrees(s, y[j], s, y[j])) return;
      inner++;
      if (statementLists(s).length) changedStatements(s, y[j], out);
      else out.push(s);
    });
  });
  if (!inner) out.push(a);
}

async function uncoveredChanges(opts, results) {
  const todo = results.filter((r) => r.truth === 'changed' && r.file.endsWith('.js') && r.check?.flagged && /tree differs/.test(r.why));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'brv-statements-'));
  const found = [];
  await pool(todo, opts.jobs, async (r, k) => {
    const b = await runBrv(opts.brv, r.file, tmp, `s${k}`);
    if (b.stop !== undefined || b.brvFailed) return;
    const buf = fs.readFileSync(r.file);
    const input = buf.toString('utf8'), output = fs.readFileSync(b.out, 'utf8');
    fs.rmSync(b.out, { force: true });
    let ta, tb;
    try {
      const pi = parseAny(input);
      ta = pi.tree;
      tb = parseAs(output, pi.goal);
    } catch {
      return;
    }
    const changed = [];
    changedStatements(ta, tb, changed);
    const lineAt = (pos) => lineCol(buf, Buffer.byteLength(input.slice(0, pos))).line;
    for (const s of changed) {
      if (s.type === 'Program') continue;
      const from = lineAt(s.start), to = lineAt(s.end);
      if (r.check.places.some((p) => p.line >= from && p.line <= to + 1)) continue;
      // After a literal that brv misreads, it reads the rest differently:
      // the report says so once.
      const misread = r.check.places.some((p) => p.line < from && /^literal misread/.test(p.msg));
      found.push({ r, from, to, type: s.type, misread, text: input.slice(s.start, Math.min(s.end, s.start + 160)) });
    }
  });
  fs.rmSync(tmp, { recursive: true, force: true });
  found.sort((a, b) => (a.r.file < b.r.file ? -1 : a.r.file > b.r.file ? 1 : a.from - b.from));
  return { files: todo.length, found };
}

// ---------------------------------------------------------------------------
// brv-check's rewrites: the first place of a file, its "write:" line put in
// place of the input's line. It should mean the same (same tree here), and
// brv should no longer stop or change the code on that line.

// How much of a line a rewrite keeps: the common start and end.
function overlap(x, y) {
  let i = 0;
  while (i < x.length && i < y.length && x[i] === y[i]) i++;
  let j = 0;
  while (j < x.length - i && j < y.length - i && x[x.length - 1 - j] === y[y.length - 1 - j]) j++;
  return i + j;
}

async function rewriteOnce(brv, tmp, r, p, k, text, write) {
  const lines = text.split('\n');
  // The line the rewrite is for: the place's, or the next one (a line
  // that starts with "(" is written on the line after the place).
  let at = p.line - 1;
  if (lines[at] === undefined) return { r, p, result: 'no such line' };
  if (/^semicolon turned/.test(p.msg)) {
    // The next line of code, past blank lines and comments.
    let best = at;
    for (let i = at + 1; i < Math.min(lines.length, at + 30); i++) {
      if (overlap(lines[i].trim(), write) > overlap(lines[best].trim(), write)) best = i;
    }
    at = best;
  }
  const line = lines[at];
  const lead = /^\s*/.exec(line)[0], trail = /\s*$/.exec(line)[0];
  if (line.trim() === write.trim()) return { r, p, result: 'same as the line' };
  if (write.startsWith('...') || write.endsWith('...')) {
    // A stretch of a long line: put it over the part of the line it shows.
    const core = write.replace(/^\.\.\./, '').replace(/\.\.\.$/, '');
    let n = core.length;
    while (n > 0 && line.indexOf(core.slice(0, n)) < 0) n--;
    const i = line.indexOf(core.slice(0, n));
    let m = core.length - n;
    while (m > 0 && line.indexOf(core.slice(core.length - m), i + n) < 0) m--;
    const j = m > 0 ? line.indexOf(core.slice(core.length - m), i + n) + m : i + n;
    if (n < 4) return { r, p, result: 'stretch not found in the line' };
    lines[at] = line.slice(0, i) + core + line.slice(j);
  } else {
    lines[at] = lead + write.replace(/\r$/, '') + trail;
  }
  const edited = lines.join('\n');
  const isScript = r.file.endsWith('.js');
  let meaning;
  try {
    meaning = isScript ? compareJs(text, edited) : comparePage(text, edited);
  } catch (e) {
    return { r, p, result: `verifier failed: ${e.message}` };
  }
  const f = path.join(tmp, `rewrite-${k}${isScript ? '.js' : '.html'}`);
  fs.writeFileSync(f, edited);
  const b = await runBrv(brv, f, tmp, `rewritten-${k}`);
  let after;
  const lineOf = (pos) => lineCol(Buffer.from(edited), pos).line;
  if (b.stop !== undefined) {
    after = { line: lineOf(b.stop), what: 'stops' };
  } else if (b.brvFailed) {
    after = { line: 0, what: b.brvFailed };
  } else {
    const out = fs.readFileSync(b.out, 'utf8');
    const v = edited === out ? null : isScript ? compareJs(edited, out) : comparePage(edited, out);
    after = v === null || v.aside ? null : { line: lineOf(Buffer.byteLength(edited.slice(0, v.inPos))), what: v.why };
  }
  fs.rmSync(f, { force: true });
  fs.rmSync(b.out, { force: true });
  // Fixed when brv runs past the rewritten line (the lines it became).
  const last = at + 1 + write.split('\n').length - 1;
  const result = after === null || after.line > last ? 'fixed' : after.line >= p.line ? 'not fixed' : 'unclear (a difference before the line)';
  if (meaning?.aside) return { r, p, result: 'input not JavaScript to acorn, not judged' };
  return { r, p, result, after, write, meaning: meaning === null ? 'same tree' : meaning.why };
}

async function tryRewrite(brv, tmp, r, k) {
  const p = r.check.places[0];
  if (/\(rename it everywhere\)\s*$/.test(p.write)) return { r, p, result: 'a rename, not tried' };
  // A remark after the code, three blanks and words in brackets
  // ("(var is not block-scoped: ...)"), is not part of it.
  p.write = p.write.replace(/ {3}\([a-z][^()]*\)\s*$/, '');
  const text = fs.readFileSync(r.file).toString('utf8');
  // The report writes line breaks and tabs as \n and \t; a backslash in the
  // code is not doubled, so both readings are tried and the better kept.
  const score = (x) => (x.meaning === 'same tree' ? 2 : 0) + (x.result === 'fixed' ? 1 : 0);
  const first = await rewriteOnce(brv, tmp, r, p, k, text, p.write);
  const decoded = p.write.replace(/\\n/g, '\n').replace(/\\t/g, '\t').replace(/\\r/g, '\r');
  if (decoded === p.write || score(first) === 3) return first;
  const second = await rewriteOnce(brv, tmp, r, p, k, text, decoded);
  return score(second) > score(first) ? second : first;
}

async function tryRewrites(opts, results) {
  const todo = results.filter((r) => r.check?.places[0]?.write &&
    (r.truth === 'stop' || r.truth === 'changed') && fs.statSync(r.file).size < 200000);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'brv-rewrite-'));
  const out = [];
  await pool(todo, opts.jobs, async (r, k) => { out.push(await tryRewrite(opts.brv, tmp, r, k)); });
  fs.rmSync(tmp, { recursive: true, force: true });
  out.sort((a, b) => (a.r.file < b.r.file ? -1 : 1));
  return out;
}

// ---------------------------------------------------------------------------
// The report

function snippet(buf, pos) {
  // (lastIndexOf counts a negative start from the end)
  const lineStart = (at) => (at > 0 ? buf.lastIndexOf(10, at - 1) + 1 : 0);
  pos = Math.max(0, Math.min(pos, buf.length));
  const s = lineStart(pos);
  let e = buf.indexOf(10, pos);
  if (e < 0) e = buf.length;
  const col = pos - s;
  const from = Math.max(s, pos - 60), to = Math.min(e, pos + 60);
  const text = buf.subarray(from, to).toString('latin1').replace(/\t/g, ' ');
  const prev = s > 0 ? buf.subarray(Math.max(lineStart(s - 1), s - 81), s - 1).toString('latin1').replace(/\t/g, ' ') : null;
  return [...(prev !== null && col < 20 ? [`  ${prev.slice(0, 120)}`] : []), `  ${text}`, `  ${' '.repeat(pos - from)}^`];
}

function cap(list, n, fmt) {
  const out = list.slice(0, n).flatMap(fmt);
  if (list.length > n) out.push(`(and ${list.length - n} more)`, '');
  return out;
}

function writeFindings(opts, files, results, started) {
  const by = (t) => results.filter((r) => r.truth === t);
  const kinds = (f) => (f.endsWith('.js') ? 'script' : 'page');
  const count = (list, k) => list.filter((r) => kinds(r.file) === k).length;
  const real = results.filter((r) => r.truth !== 'nocode');
  const L = [];
  L.push('# brv-check against an independent ground truth', '');
  L.push(`- run: ${started.toISOString().replace(/\.\d+Z$/, 'Z')} (took ${((Date.now() - started) / 1000).toFixed(0)} s)`);
  L.push(`- check commit: ${opts.commit ?? (opts.check ? '(unknown)' : 'none: brv-check not built yet, ground truth only')}`);
  L.push(`- brv: ${opts.brv} (sha256 ${opts.brvHash.slice(0, 16)})`);
  L.push(`- parser for the truth: acorn ${acorn.version}, ecmaVersion latest (script, then module, then script with top-level return)`);
  L.push('- regenerate: `bash verify/brv-check/verify-check.sh [BRV-CHECK]` in the verify worktree', '');
  L.push('## Corpus and ground truth', '');
  L.push('| | scripts | of which .min.js | pages | all |', '|---|---|---|---|---|');
  const min = (list) => list.filter((r) => /[.-]min\.js$/.test(r.file)).length;
  const row = (name, list) => L.push(`| ${name} | ${count(list, 'script')} | ${min(list)} | ${count(list, 'page')} | ${list.length} |`);
  row('files checked', real);
  row('stop ("Internal error 1")', by('stop'));
  row('changed', by('changed'));
  row('  of which output does not parse', by('changed').filter((r) => /does not parse|JSON block/.test(r.why)));
  row('  of which tree, text or blocks differ', by('changed').filter((r) => !/does not parse|JSON block/.test(r.why)));
  row('safe', by('safe'));
  row('put aside (input not JavaScript, or brv failed otherwise)', by('aside'));
  L.push('', `Safe files whose trees differ only in empty statements dropped from a list of statements (counted as safe): ${by('safe').filter((r) => r.emptyOnly).length}.`);
  L.push('', `Pages without any script code (left out): ${by('nocode').length}. Page script blocks by type in the pages checked: ${opts.blockTypes}.`, '');
  if (by('aside').length) {
    L.push('Put aside:', '');
    for (const r of by('aside').slice(0, 30)) L.push(`- ${r.file}: ${r.why.slice(0, 160)}`);
    if (by('aside').length > 30) L.push(`- (and ${by('aside').length - 30} more)`);
    L.push('');
  }
  if (!opts.check) {
    fs.writeFileSync(opts.out, L.join('\n') + '\n');
    return null;
  }
  const judged = real.filter((r) => r.truth !== 'aside' && r.check);
  const misses = judged.filter((r) => (r.truth === 'stop' || r.truth === 'changed') && !r.check.flagged);
  const alarms = judged.filter((r) => r.truth === 'safe' && r.check.flagged);
  const stops = judged.filter((r) => r.truth === 'stop' && r.check.flagged);
  const wrongPlace = stops.filter((r) => !r.check.places.some((p) => p.line === r.line && p.col === r.col));
  const troubled = real.filter((r) => r.check && r.check.problems.length);
  // Not a condition, but a hint: changed files whose first place comes
  // more than two lines after the first difference found here (a cause
  // comes at or before its first effect), so a place may be missing.
  const far = judged.filter((r) => r.truth === 'changed' && r.check.flagged && !r.check.places.some((p) => p.line <= r.line + 2));
  const safeCount = judged.filter((r) => r.truth === 'safe').length;
  const rate = safeCount ? (100 * alarms.length) / safeCount : 0;
  const asideFlagged = real.filter((r) => r.truth === 'aside' && r.check?.flagged).length;
  L.push('## brv-check', '');
  L.push(`- misses (truth stop or changed, brv-check says safe): **${misses.length}** (stops ${misses.filter((r) => r.truth === 'stop').length}, changed ${misses.filter((r) => r.truth === 'changed').length})`);
  L.push(`- false alarms (truth safe, brv-check reports places): **${alarms.length}** of ${safeCount} safe files = **${rate.toFixed(2)} per 100** (scripts ${count(alarms, 'script')}, pages ${count(alarms, 'page')})`);
  L.push(`- stops reported at a wrong line/column (none of its places at the true one): **${wrongPlace.length}** of ${stops.length}`);
  L.push(`- crashes, exit status 2, no summary, over 10 s: **${troubled.length}**`);
  L.push(`- changed files whose places all come more than 2 lines after the first difference found here (a hint only: a place may be missing): ${far.length} of ${judged.filter((r) => r.truth === 'changed').length}`);
  L.push(`- files put aside that brv-check flags: ${asideFlagged} of ${by('aside').length} (not counted)`, '');
  const entry = (label) => (r) => {
    const buf = fs.readFileSync(r.file);
    const out = [`### ${r.file}`, '', `truth: ${label(r)}`, '', 'brv-check said:', '```', ...r.check.head.filter((l) => l !== ''), '```'];
    if (r.inPos !== undefined) out.push('input there:', '```', ...snippet(buf, r.inPos), '```');
    if (r.outSnippet) out.push(`output there: \`${r.outSnippet.slice(0, 160)}\``);
    if (r.reduced) {
      const show = (t) => (t.length > 600 ? `${t.slice(0, 600)} ...` : t);
      out.push('reduced: brv changes this piece of the input on its own:', '```js', show(r.reduced.src), '```', 'to', '```js', show(r.reduced.out), '```');
    }
    if (r.truth === 'safe' && r.check.places.length) {
      const p = r.check.places[0];
      if (p.line === 1 && buf.subarray(0, 2).toString() === '#!') {
        out.push('note: the change is in the "#!" line, a comment to the parser but the interpreter the system runs the file with: arguably a real change.');
      }
      out.push(`input at its first place (${p.line}:${p.col}):`, '```', ...snippetAt(buf, p.line, p.col), '```');
    }
    out.push('');
    return out;
  };
  const truthText = (r) => (r.truth === 'stop' ? `stops at ${r.line}:${r.col} (offset ${r.offset})` : `${r.truth} at ${r.line}:${r.col}: ${r.why}`);
  L.push(`## Misses (${misses.length})`, '');
  L.push(...cap(misses, 30, entry(truthText)));
  L.push(`## False alarms (${alarms.length})`, '');
  L.push(...cap(alarms, 30, entry(() => 'safe: the output parses to the same tree')));
  L.push(`## Stops at a wrong line/column (${wrongPlace.length})`, '');
  L.push(...cap(wrongPlace, 30, (r) => [`- ${r.file}: true ${r.line}:${r.col}; reported ${r.check.places.slice(0, 3).map((p) => `${p.line}:${p.col}`).join(', ') || 'nothing'}`]), '');
  L.push(`## Changed files whose places all come after the first difference (${far.length})`, '');
  L.push(...cap(far, 15, (r) => [`- ${r.file}: first difference ${r.line}:${r.col} (${r.why.slice(0, 100)}); places ${r.check.places.slice(0, 3).map((p) => `${p.line}:${p.col} ${p.msg.slice(0, 70)}`).join(' | ')}`]), '');
  L.push(`## Crashes, exit status 2, no summary, slow (${troubled.length})`, '');
  L.push(...cap(troubled, 30, (r) => [`- ${r.file}: ${r.check.problems.join('; ')}${r.check.stderr ? ` (stderr: ${JSON.stringify(r.check.stderr.slice(0, 160))})` : ''}`]), '');
  const timed = judged.slice().sort((a, b) => b.check.seconds - a.check.seconds);
  const bytes = judged.reduce((n, r) => n + fs.statSync(r.file).size, 0);
  const secs = judged.reduce((n, r) => n + r.check.seconds, 0);
  L.push(`Time: ${(bytes / 1e6).toFixed(1)} MB in ${secs.toFixed(1)} s of single-file runs (${(bytes / 1e6 / secs).toFixed(1)} MB/s, process start included); slowest: ${timed.slice(0, 3).map((r) => `${r.file} (${(fs.statSync(r.file).size / 1e6).toFixed(1)} MB) ${r.check.seconds.toFixed(2)} s`).join(', ')}.`, '');
  if (opts.speed?.length) {
    L.push('Slowest per byte, run alone one after another (files over 100 kB):', '');
    for (const x of opts.speed) L.push(`- ${x.file}: ${(x.size / 1e6).toFixed(2)} MB in ${x.seconds.toFixed(2)} s = ${(x.size / 1e6 / x.seconds).toFixed(1)} MB/s`);
    L.push('');
  }
  if (opts.uncovered) {
    const u = opts.uncovered;
    const bare = u.found.filter((x) => !x.misread);
    L.push(`## Changed statements with no place on their lines (${bare.length}, in ${new Set(bare.map((x) => x.r.file)).size} of the ${u.files} changed scripts whose output still parses)`, '');
    L.push(`Each statement whose tree differs, down to the innermost list of statements, should have a place on its lines (or the line after). Not a condition: a file with one place is already reported. Left out: ${u.found.length - bare.length} statements after a reported literal that brv misreads (the report says brv reads on past it).`, '');
    L.push(...cap(bare, 20, (x) => [`- ${x.r.file}:${x.from}-${x.to} ${x.type}: \`${JSON.stringify(x.text).slice(1, -1).slice(0, 140)}\``]), '');
  }
  if (opts.rewrites) {
    const rw = opts.rewrites;
    const kind = (x) => x.p.msg.split(':')[0].replace(/ with "Internal error 1".*/, '');
    const notFixed = rw.filter((x) => x.result === 'not fixed');
    const other = rw.filter((x) => x.meaning && x.meaning !== 'same tree');
    L.push(`## Rewrites ("write:") tried on the first place of ${rw.length} files`, '');
    L.push('The write: line put in place of the line it is for (the place\'s; for a line that starts with "(" the next line of code), the rest of the file as it was. A write: for a statement over several lines shows its first line only, so one that adds "(" there leaves it unclosed. Renames ("rename it everywhere") are not tried. "Fine on that line": brv then neither stops nor changes the code up to the end of that line.', '');
    const tally = {};
    for (const x of rw.filter((y) => y.meaning)) { const t = (tally[kind(x)] ??= { n: 0, fixed: 0, same: 0 }); t.n++; if (x.result === 'fixed') t.fixed++; if (x.meaning === 'same tree') t.same++; }
    L.push('| kind | tried | brv then fine on that line | same tree as the input |', '|---|---|---|---|');
    for (const [k, t] of Object.entries(tally).sort((a, b) => b[1].n - a[1].n)) L.push(`| ${k} | ${t.n} | ${t.fixed} | ${t.same} |`);
    L.push('', `Not fixed (${notFixed.length}):`, '');
    L.push(...cap(notFixed, 15, (x) => [`- ${x.r.file}:${x.p.line}:${x.p.col}: ${x.p.msg.slice(0, 90)}; write \`${JSON.stringify(x.write).slice(1, -1).slice(0, 100)}\`; then: ${x.after.what.slice(0, 100)}`]));
    const broken = other.filter((x) => /does not parse/.test(x.meaning));
    const otherTree = other.filter((x) => !/does not parse/.test(x.meaning));
    const line = (x) => [`- ${x.r.file}:${x.p.line}:${x.p.col}: ${x.p.msg.slice(0, 70)}; write \`${JSON.stringify(x.write).slice(1, -1).slice(0, 140)}\`: ${x.meaning.replace('output does not parse', 'no longer parses').slice(0, 100)}`];
    L.push('', `Rewrites after which the input no longer parses (${broken.length}):`, '');
    L.push(...cap(broken, 15, line));
    L.push('', `Rewrites after which the input parses to another tree (${otherTree.length}; it may still mean the same, e.g. "var i; for ((i) in o)", though "var" for "const" or "let" does not in a loop whose closures keep the variable):`, '');
    L.push(...cap(otherTree, 15, (x) => [`- ${x.r.file}:${x.p.line}:${x.p.col}: ${x.p.msg.slice(0, 70)}; write \`${JSON.stringify(x.write).slice(1, -1).slice(0, 100)}\`: ${x.meaning.slice(0, 100)}`]), '');
  }
  L.push(`## Many files in one run (${opts.together.length} differences from single-file runs)`, '');
  L.push(...cap(opts.together, 30, (t) => [`- ${t}`]), '');
  fs.writeFileSync(opts.out, L.join('\n') + '\n');
  return { misses: misses.length, alarms: alarms.length, rate, wrongPlace: wrongPlace.length, troubled: troubled.length, stops: stops.length, together: opts.together.length };
}

function snippetAt(buf, line, col) {
  let pos = 0;
  for (let l = 1; l < line && pos >= 0; l++) pos = buf.indexOf(10, pos) + 1 || -1;
  if (pos < 0) return ['  (past the end of the file)'];
  return snippet(buf, Math.min(buf.length, pos + col - 1));
}

// ---------------------------------------------------------------------------

// The second set: each file with the two edits bench/make-corpus.sh makes
// so that brv runs on past the returns it stops at ("return -1" becomes
// "return 0,-1"; a name ending in "return" has it spelled "Return"), so
// that the code after the first such return is checked too.
function editForBrv(text) {
  const id = '[A-Za-z0-9_$]';
  const names = new Set();
  for (const m of text.matchAll(new RegExp(`(?<!${id})(${id}*return${id}*)(?!${id})`, 'g'))) {
    if (m[1] !== 'return' && /return(?:$|[_$])/.test(m[1])) names.add(m[1]);
  }
  const esc = (n) => n.replace(/\$/g, '\\$');
  for (const name of [...names].sort()) {
    const renamed = name.replace(/return(?=$|[_$])/g, 'Return');
    if (new RegExp(`(?<!${id})${esc(renamed)}(?!${id})`).test(text)) continue;
    text = text.replace(new RegExp(`(?<!${id})${esc(name)}(?!${id})`, 'g'), renamed);
  }
  // What brv passes over between a return and the token after it, taken
  // whole (a lookahead and a back reference, as JavaScript has no "*+").
  const skip = String.raw`(?:[ \t\r]|\/\/[^\n]*\n|\/\*[\s\S]*?\*\/)*`;
  const re = new RegExp(String.raw`(?<!${id})(return(?=(${skip}))\2)(?=[^;\[\(\{\}A-Za-z0-9'"\n])`, 'g');
  return text.replace(re, '$10,');
}

function prepareEdited(list, into, newList) {
  const out = [];
  for (const f of fs.readFileSync(list, 'utf8').split('\n').filter(Boolean)) {
    const text = fs.readFileSync(f, 'latin1');
    const edited = editForBrv(text);
    if (edited === text) continue;
    const to = path.join(into, f);
    fs.mkdirSync(path.dirname(to), { recursive: true });
    if (!fs.existsSync(to) || fs.readFileSync(to, 'latin1') !== edited) fs.writeFileSync(to, edited, 'latin1');
    out.push(to);
  }
  fs.writeFileSync(newList, out.map((f) => `${f}\n`).join(''));
}

async function main() {
  const opts = { jobs: 6 };
  const argv = process.argv.slice(2);
  if (argv[0] === '--edit') return prepareEdited(argv[1], argv[2], argv[3]);
  for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, '')] = argv[i + 1];
  opts.jobs = +opts.jobs;
  for (const k of ['brv', 'list', 'out', 'modules']) if (!opts[k]) throw new Error(`--${k} is needed`);
  loadAcorn(opts.modules);
  const started = new Date();
  const files = fs.readFileSync(opts.list, 'utf8').split('\n').filter(Boolean);
  opts.brvHash = createHash('sha256').update(fs.readFileSync(opts.brv)).digest('hex');

  // The truth depends on brv and the files alone: kept between runs.
  const listHash = createHash('sha256');
  for (const f of files) { const s = fs.statSync(f); listHash.update(`${f}\0${s.size}\0${s.mtimeMs}\n`); }
  const key = `${opts.brvHash} ${listHash.digest('hex')} ${acorn.version} ${createHash('sha256').update(fs.readFileSync(self)).digest('hex')}`;
  const cacheFile = opts.cache && path.join(opts.cache, 'truth.json');
  let results = null;
  if (cacheFile && fs.existsSync(cacheFile)) {
    const c = JSON.parse(fs.readFileSync(cacheFile, 'utf8'));
    if (c.key === key) results = c.results;
  }
  if (!results) {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'brv-verify-'));
    const workers = Array.from({ length: opts.jobs }, () => new Worker(self, { resourceLimits: { stackSizeMb: 256, maxOldGenerationSizeMb: 4096 } }));
    const idle = [...workers];
    const waiting = [];
    const pending = new Map();
    for (const w of workers) {
      w.on('message', (m) => { const p = pending.get(m.id); pending.delete(m.id); idle.push(w); if (waiting.length) waiting.shift()(); p(m); });
    }
    const truth = async (job) => {
      while (!idle.length) await new Promise((r) => waiting.push(r));
      const w = idle.pop();
      return new Promise((resolve) => { pending.set(job.id, resolve); w.postMessage(job); });
    };
    results = new Array(files.length);
    let done = 0;
    await pool(files, opts.jobs, async (file, id) => {
      const b = await runBrv(opts.brv, file, tmp, id);
      const t = await truth({ id, file, modules: opts.modules, ...b });
      fs.rmSync(b.out, { force: true });
      delete t.id;
      results[id] = { file, ...t };
      if (++done % 500 === 0) process.stderr.write(`verify: truth ${done}/${files.length}\n`);
    });
    for (const w of workers) await w.terminate();
    fs.rmSync(tmp, { recursive: true, force: true });
    if (cacheFile) fs.writeFileSync(cacheFile, JSON.stringify({ key, results }));
  }

  // Block types of the pages checked, for the report.
  const types = {};
  for (const r of results) {
    if (r.truth === 'nocode' || r.file.endsWith('.js')) continue;
    for (const b of scriptBlocks(fs.readFileSync(r.file).toString('latin1'))) types[b.kind] = (types[b.kind] ?? 0) + 1;
  }
  opts.blockTypes = Object.entries(types).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v}`).join(', ');

  if (opts.check) {
    let done = 0;
    await pool(results, opts.jobs, async (r) => {
      if (r.truth === 'nocode') return;
      const c = await run(opts.check, [r.file], { timeoutMs: 60000 });
      r.check = readCheck(r.file, c);
      if (c.stderr) r.check.stderr = c.stderr;
      if (++done % 500 === 0) process.stderr.write(`verify: brv-check ${done}\n`);
    });
  }
  // The same files fifty at a time: each file's report must not depend on
  // the files before it, and the status is 1 when any file has a place.
  const together = [];
  if (opts.check) {
    const checked = results.filter((r) => r.check);
    const groups = [];
    for (let i = 0; i < checked.length; i += 50) groups.push(checked.slice(i, i + 50));
    await pool(groups, opts.jobs, async (g) => {
      const c = await run(opts.check, g.map((r) => r.file), { timeoutMs: 600000 });
      const any = g.some((r) => r.check.flagged);
      if (c.code !== (any ? 1 : 0)) together.push(`${g[0].file} and the ${g.length - 1} after it: exit status ${c.code ?? c.signal}, alone ${any ? 1 : 0}`);
      for (const r of g) {
        const m = readCheck(r.file, { ...c, code: any ? 1 : 0, seconds: 0 });
        if (m.summary !== r.check.summary || m.places.map((p) => `${p.line}:${p.col}`).join() !== r.check.places.map((p) => `${p.line}:${p.col}`).join()) {
          together.push(`${r.file}: with the files around it ${m.summary ?? 'no summary'}, alone ${r.check.summary}`);
        }
      }
    });
    opts.together = together;
    // Speed alone, on the files that were slowest per byte among the large.
    const large = checked.filter((r) => r.truth !== 'stop').map((r) => ({ r, size: fs.statSync(r.file).size })).filter((x) => x.size > 100000);
    large.sort((a, b) => b.r.check.seconds / b.size - a.r.check.seconds / a.size);
    opts.speed = [];
    for (const { r, size } of large.slice(0, 5)) {
      const c = await run(opts.check, [r.file], { timeoutMs: 60000 });
      opts.speed.push({ file: r.file, size, seconds: c.seconds });
    }
  }
  if (opts.check) opts.uncovered = await uncoveredChanges(opts, results);
  if (opts.check && opts.rewrites !== 'no') opts.rewrites = await tryRewrites(opts, results);
  else delete opts.rewrites;
  if (opts.check) {
    const misses = results.filter((r) => r.truth === 'changed' && r.check && !r.check.flagged).slice(0, 30);
    for (const r of misses) r.reduced = await reduceFor(opts.brv, r);
  }
  const s = writeFindings(opts, files, results, started);
  const by = (t) => results.filter((r) => r.truth === t).length;
  console.log(`files ${results.length - by('nocode')}: stop ${by('stop')}, changed ${by('changed')}, safe ${by('safe')}, aside ${by('aside')} (pages without code left out: ${by('nocode')})`);
  if (s) console.log(`brv-check ${opts.commit ?? ''}: misses ${s.misses}, false alarms ${s.alarms} (${s.rate.toFixed(2)} per 100 safe), stops at a wrong place ${s.wrongPlace} of ${s.stops}, crashes/status 2/slow ${s.troubled}, many-file runs differing ${s.together}`);
  console.log(`findings: ${opts.out}`);
}

if (isMainThread && path.resolve(process.argv[1] ?? '') === self) main().catch((e) => { console.error(`verify: ${e.stack}`); process.exit(2); });
