// The "safe after the fix" figures on code never seen before (run by
// verify/brv-check/verify-unseen.sh, which fetches it):
//
//   node verify/brv-check/verify-unseen.mjs --brv BRV --check BRV-CHECK --list LIST
//        --work DIR --modules NODE_MODULES --out REPORT.md [--jobs N]
//        [--missing FILE]
//
// LIST has one file a line: ".js" files are scripts, kept when they parse
// as ECMAScript 5; ".html" and ".htm" files are pages, kept when they hold
// a "<script". For each file:
//   before  brv is run on it as it is: does its output mean what the file
//           meant?
//   after   a copy is fixed with "brv-check --fix" and brv is run on that:
//           does the output mean what the original meant? Also: did the
//           fix alone keep the meaning, and did --fix call a file safe that
//           is not?
// "Means the same" is verify/brv-check/verify-check.mjs's truth (acorn's trees for
// scripts; pages as a browser builds them), with forms that mean exactly
// the same taken as one: x["a"] as x.a, "a" as a key as a, new RegExp("s",
// "g") and RegExp("s", "g") as /s/g, "{}" as the body of an if, loop,
// with or label as ";", "return 0, x" as "return x", "for (var i in o)" as
// "var i; for (i in o)", and a name with "Return" or "Else" in it as the
// name with "return" or "else" (the checker's renames).
// Files that no rewrite can save are counted apart: a labelled break or
// continue (brv writes "breakouter"), and pages with a script element that
// is neither JavaScript nor JSON. The places left without a rewrite are
// counted by kind, on the files as they are and after the fix.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { createRequire } from 'node:module';
import {
  comparePage, compareJs, loadAcorn, parseAny, pool, readCheck, run, runBrv, scriptBlocks, setTreeNormalizer,
} from './verify-check.mjs';

const self = fileURLToPath(import.meta.url);

// ---------------------------------------------------------------------------
// Forms that mean the same, made one (in the workers, on every tree)

const NAME = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const BODIES = new Set(['IfStatement', 'WhileStatement', 'DoWhileStatement', 'ForStatement', 'ForInStatement',
  'ForOfStatement', 'WithStatement', 'LabeledStatement']);
const isString = (n) => n?.type === 'Literal' && typeof n.value === 'string';

function normalize(node, parentType) {
  if (Array.isArray(node)) return node.map((x) => normalize(x, parentType));
  if (!node || typeof node !== 'object' || typeof node.type !== 'string') return node;
  for (const k of Object.keys(node)) {
    if (k === 'start' || k === 'end' || k === 'loc' || k === 'range') continue;
    node[k] = normalize(node[k], node.type);
  }
  if (node.type === 'MemberExpression' && node.computed && isString(node.property) && NAME.test(node.property.value)) {
    node.computed = false;
    node.property = { type: 'Identifier', name: node.property.value, start: node.property.start, end: node.property.end };
  }
  if (node.type === 'Property' && !node.computed && isString(node.key) && NAME.test(node.key.value)) {
    node.key = { type: 'Identifier', name: node.key.value, start: node.key.start, end: node.key.end };
  }
  if ((node.type === 'NewExpression' || node.type === 'CallExpression') && node.callee.type === 'Identifier' &&
      node.callee.name === 'RegExp' && node.arguments.length >= 1 && node.arguments.length <= 2 &&
      node.arguments.every(isString)) {
    return { type: 'Literal', value: null, start: node.start, end: node.end,
      regex: { pattern: bareSlashes(node.arguments[0].value), flags: node.arguments[1]?.value ?? '' } };
  }
  if (node.type === 'Literal' && node.regex) node.regex = { pattern: bareSlashes(node.regex.pattern), flags: node.regex.flags };
  // "return 0, x" returns x, and "return 0, x, y" what "return x, y" does.
  if (node.type === 'ReturnStatement' && node.argument?.type === 'SequenceExpression' &&
      node.argument.expressions[0].type === 'Literal' && node.argument.expressions[0].value === 0) {
    const rest = node.argument.expressions.slice(1);
    node.argument = rest.length === 1 ? rest[0] : { ...node.argument, expressions: rest };
  }
  // A name with "return" or "else" in it, renamed at every use of its
  // binding with a capital letter: taken as the same name (the rename itself
  // is held to every use by the checker; a clash would go unseen here).
  if (node.type === 'Identifier') node.name = node.name.replace(/Return/g, 'return').replace(/Else/g, 'else');
  // A "var" without a value declares its name for the whole function and
  // does nothing where it stands: "for (var i in o)" is "var i; ...; for (i
  // in o)" with the declaration anywhere in the function.
  if (SCOPES.has(node.type)) hoistBareVars(node);
  // ("{ ; }" is "{}": an empty statement in a list does nothing.)
  if (node.type === 'BlockStatement' && node.body.every((x) => x.type === 'EmptyStatement') && BODIES.has(parentType)) {
    return { type: 'EmptyStatement', start: node.start, end: node.end };
  }
  return node;
}

const SCOPES = new Set(['Program', 'FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);
const BODY_KEYS = ['consequent', 'alternate', 'body'];

// Each function (and the script) read with the names its "var"s declare
// without a value in one sorted list of its own, those declarations gone
// from where they stand (an empty statement where one was a body), and a
// for-in's "var i" as "i", its name in the list.
function hoistBareVars(scope) {
  const names = new Set();
  const bare = (d) => d?.type === 'VariableDeclaration' && d.kind === 'var';
  const strip = (st) => {
    if (!bare(st)) return st;
    const kept = st.declarations.filter((x) => x.init || x.id.type !== 'Identifier');
    for (const x of st.declarations) if (!x.init && x.id.type === 'Identifier') names.add(x.id.name);
    return kept.length ? { ...st, declarations: kept } : null;
  };
  const visit = (n) => {
    if (Array.isArray(n)) { n.forEach(visit); return; }
    if (!n || typeof n !== 'object' || typeof n.type !== 'string') return;
    if (n !== scope && SCOPES.has(n.type)) return;
    if ((n.type === 'ForInStatement' || n.type === 'ForOfStatement') && bare(n.left) && n.left.declarations.length === 1 &&
        !n.left.declarations[0].init && n.left.declarations[0].id.type === 'Identifier') {
      names.add(n.left.declarations[0].id.name);
      n.left = { ...n.left.declarations[0].id };
    }
    for (const key of BODY_KEYS) {
      if (Array.isArray(n[key])) {
        n[key] = n[key].map(strip).filter((x) => x !== null);
      } else if (bare(n[key])) {
        n[key] = strip(n[key]) ?? { type: 'EmptyStatement', start: n[key].start, end: n[key].end };
      }
    }
    for (const k of Object.keys(n)) {
      if (k === 'loc' || k === 'start' || k === 'end' || k === 'hoisted') continue;
      if (n[k] && typeof n[k] === 'object') visit(n[k]);
    }
  };
  visit(scope);
  scope.hoisted = [...names].sort();
}

// "/" needs its backslash only in a literal: /\// and RegExp("/") are one.
function bareSlashes(pattern) {
  return pattern.replace(/(^|[^\\])((?:\\\\)*)\\\//g, '$1$2/');
}

let acorn = null;

function hasLabelledJump(tree) {
  const stack = [tree];
  while (stack.length) {
    const n = stack.pop();
    if (!n || typeof n !== 'object') continue;
    if (Array.isArray(n)) { stack.push(...n); continue; }
    if ((n.type === 'BreakStatement' || n.type === 'ContinueStatement') && n.label) return true;
    for (const k of Object.keys(n)) if (k !== 'loc' && typeof n[k] === 'object') stack.push(n[k]);
  }
  return false;
}

// What a file is: a script of ECMAScript 5, a page with code, or left out;
// and whether a rewrite can save it at all.
function classify(file) {
  const text = fs.readFileSync(file).toString('utf8');
  if (file.endsWith('.js')) {
    let tree;
    try {
      tree = acorn.parse(text, { ecmaVersion: 5, sourceType: 'script' });
    } catch {
      return { set: 'out', why: 'not ECMAScript 5' };
    }
    return { set: 'script', unsavable: hasLabelledJump(tree) ? 'a labelled break or continue' : undefined };
  }
  if (!/<script/i.test(text)) return { set: 'out', why: 'no <script' };
  const blocks = scriptBlocks(text);
  const code = blocks.filter((b) => text.slice(b.start, b.end).trim() !== '');
  if (!code.length) return { set: 'out', why: 'no code in its script blocks' };
  const other = code.find((b) => b.kind.startsWith('other:'));
  if (other) return { set: 'page', unsavable: `a script element of type "${other.kind.slice(6)}"` };
  for (const b of code) {
    if (b.kind !== 'js') continue;
    const p = parseAny(text.slice(b.start, b.end), ['script']);
    if (p.tree && hasLabelledJump(p.tree)) return { set: 'page', unsavable: 'a labelled break or continue' };
  }
  return { set: 'page' };
}

// Whether `now` (a file, or brv's output of one) means what `original` did.
function sameMeaning(original, now, isScript) {
  const a = fs.readFileSync(original).toString('utf8');
  const b = fs.readFileSync(now).toString('utf8');
  if (a === b) return { same: true };
  const r = isScript ? compareJs(a, b, ['script']) : comparePage(a, b);
  if (r === null) return { same: true };
  if (r.aside) return { same: false, aside: true, why: r.aside };
  // Where, in the original and in the other text, as line:column.
  const at = (text, pos) => {
    const before = text.slice(0, pos ?? 0);
    return `${before.split('\n').length}:${pos - before.lastIndexOf('\n')}`;
  };
  return { same: false, why: `${r.why} (original ${at(a, r.inPos)}, now ${at(b, r.outPos)})` };
}

if (!isMainThread && workerData?.role === 'unseen') {
  acorn = createRequire(path.join(path.resolve(workerData.modules), 'x.js'))('acorn');
  loadAcorn(workerData.modules);
  setTreeNormalizer((tree) => normalize(tree, null));
  parentPort.on('message', (job) => {
    let res;
    try {
      res = job.task === 'classify' ? classify(job.file) : sameMeaning(job.original, job.now, job.isScript);
    } catch (e) {
      res = { set: 'out', same: false, why: `verifier failed: ${e?.message}` };
    }
    parentPort.postMessage({ id: job.id, ...res });
  });
}

// ---------------------------------------------------------------------------
// The runs

function workers(count, modules) {
  const all = Array.from({ length: count }, () => new Worker(self, {
    workerData: { role: 'unseen', modules }, resourceLimits: { stackSizeMb: 256, maxOldGenerationSizeMb: 4096 },
  }));
  const idle = [...all];
  const waiting = [];
  const pending = new Map();
  let next = 0;
  for (const w of all) {
    w.on('message', (m) => {
      const p = pending.get(m.id);
      pending.delete(m.id);
      idle.push(w);
      if (waiting.length) waiting.shift()();
      p(m);
    });
  }
  const ask = async (job) => {
    while (!idle.length) await new Promise((r) => waiting.push(r));
    const w = idle.pop();
    const id = next++;
    return new Promise((resolve) => { pending.set(id, resolve); w.postMessage({ ...job, id }); });
  };
  return { ask, end: () => Promise.all(all.map((w) => w.terminate())) };
}

const kindOf = (msg) => msg.split(':')[0].replace(/ with ".*/, '').replace(/"[^"]*"/g, '"..."');

function tallyUnwritten(check, into) {
  for (const p of check.places) if (!p.write) into[kindOf(p.msg)] = (into[kindOf(p.msg)] ?? 0) + 1;
}

// What "brv-check --fix" said of the file in its last line.
function readFix(file, r) {
  const last = r.stdout.trimEnd().split('\n').at(-1) ?? '';
  const prefix = `${file}: `;
  const said = last.startsWith(prefix) ? last.slice(prefix.length) : '';
  const m = /^fixed (\d+) places?, (safe|(\d+) left)$/.exec(said);
  if (m) return { fixed: +m[1], safe: m[2] === 'safe', status: r.code };
  if (said === 'safe') return { fixed: 0, safe: true, status: r.code };
  return { fixed: 0, safe: false, status: r.code, trouble: `status ${r.code ?? r.signal}: ${JSON.stringify(last.slice(0, 120))}` };
}

async function main() {
  const opts = { jobs: '6' };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const k of ['brv', 'check', 'list', 'work', 'modules', 'out']) if (!opts[k]) throw new Error(`--${k} is needed`);
  const jobs = +opts.jobs;
  const started = new Date();
  const files = fs.readFileSync(opts.list, 'utf8').split('\n').filter(Boolean);
  const help = await run(opts.check, ['--help']);
  const canFix = /--fix\b/.test(help.stdout + help.stderr);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'brv-unseen-'));
  const fixedDir = path.join(opts.work, 'fixed');
  fs.rmSync(fixedDir, { recursive: true, force: true });
  fs.mkdirSync(fixedDir, { recursive: true });
  const pool2 = workers(jobs, opts.modules);
  const results = [];
  let done = 0;
  await pool(files, jobs, async (file, id) => {
    const c = await pool2.ask({ task: 'classify', file });
    if (c.set === 'out') {
      results[id] = { file, set: 'out', why: c.why };
      return;
    }
    const isScript = c.set === 'script';
    const r = { file, set: c.set, unsavable: c.unsavable };
    // Before: the file as it is.
    const b = await runBrv(opts.brv, file, tmp, `b${id}`);
    if (b.stop !== undefined) r.before = { same: false, why: 'brv stops' };
    else if (b.brvFailed) r.before = { same: false, why: b.brvFailed };
    else r.before = await pool2.ask({ task: 'same', original: file, now: b.out, isScript });
    fs.rmSync(b.out, { force: true });
    r.checkBefore = readCheck(file, await run(opts.check, [file], { timeoutMs: 120000 }));
    // After: a copy fixed by brv-check --fix.
    if (canFix) {
      const copy = path.join(fixedDir, `${id}${isScript ? '.js' : '.html'}`);
      fs.copyFileSync(file, copy);
      r.fix = readFix(copy, await run(opts.check, ['--fix', copy], { timeoutMs: 600000 }));
      r.fixKept = await pool2.ask({ task: 'same', original: file, now: copy, isScript });
      const a = await runBrv(opts.brv, copy, tmp, `a${id}`);
      if (a.stop !== undefined) r.after = { same: false, why: 'brv stops' };
      else if (a.brvFailed) r.after = { same: false, why: a.brvFailed };
      else r.after = await pool2.ask({ task: 'same', original: file, now: a.out, isScript });
      fs.rmSync(a.out, { force: true });
      r.checkAfter = readCheck(copy, await run(opts.check, [copy], { timeoutMs: 120000 }));
      r.copy = copy;
    }
    results[id] = r;
    if (++done % 200 === 0) process.stderr.write(`verify-unseen: ${done} files\n`);
  });
  await pool2.end();
  fs.rmSync(tmp, { recursive: true, force: true });
  fs.writeFileSync(path.join(opts.work, 'results.json'), JSON.stringify(results.map((r) => {
    const { checkBefore, checkAfter, ...rest } = r;
    return { ...rest, placesBefore: checkBefore?.places, placesAfter: checkAfter?.places };
  })));
  writeReport(opts, files, results, started, canFix);
}

// ---------------------------------------------------------------------------
// The report

const pct = (n, d) => (d ? `${((100 * n) / d).toFixed(1)} %` : '-');

function writeReport(opts, files, results, started, canFix) {
  const L = [];
  const missing = opts.missing && fs.existsSync(opts.missing)
    ? fs.readFileSync(opts.missing, 'utf8').split('\n').filter(Boolean) : [];
  const sha = (f) => createHash('sha256').update(fs.readFileSync(f)).digest('hex').slice(0, 12);
  L.push('# brv-check on unseen code: safe after the fix', '');
  L.push(`- started ${started.toISOString()}, brv ${sha(opts.brv)}, brv-check ${sha(opts.check)}`);
  L.push(`- packages: verify/brv-check/verify-unseen-packages.txt${missing.length ? `; not fetched: ${missing.join(', ')}` : ', all fetched'}`);
  const out = results.filter((r) => r.set === 'out');
  const byWhy = {};
  for (const r of out) byWhy[r.why] = (byWhy[r.why] ?? 0) + 1;
  L.push(`- files: ${files.length}; left out ${out.length} (${Object.entries(byWhy).map(([k, v]) => `${k}: ${v}`).join(', ')})`);
  L.push('- regenerate: `bash verify/brv-check/verify-unseen.sh build/brv-check`', '');
  for (const set of ['script', 'page']) {
    const all = results.filter((r) => r.set === set);
    const apart = all.filter((r) => r.unsavable);
    // A file whose original the verifier cannot read (a script block that
    // does not parse) cannot be judged: told, not counted.
    const unjudged = all.filter((r) => !r.unsavable && r.before.aside);
    const counted = all.filter((r) => !r.unsavable && !r.before.aside);
    L.push(`## ${set === 'script' ? 'Scripts (ECMAScript 5)' : 'Pages'}: ${all.length}`, '');
    const reasons = {};
    for (const r of apart) reasons[r.unsavable] = (reasons[r.unsavable] ?? 0) + 1;
    L.push(`No rewrite can save ${apart.length} of them, counted apart (${Object.entries(reasons).map(([k, v]) => `${k}: ${v}`).join(', ') || 'none'}); of those, ${apart.filter((r) => r.before.same).length} come through safe as they are${canFix ? ` and ${apart.filter((r) => r.after?.same).length} after the fix` : ''}.`, '');
    if (unjudged.length) L.push(`Not judged, as the verifier cannot read the original: ${unjudged.length} (${unjudged.slice(0, 5).map((r) => `${r.file}: ${r.before.why}`).join('; ')}).`, '');
    L.push('| | files | mean the same after brv |', '|---|---|---|');
    L.push(`| before any fix | ${counted.length} | ${counted.filter((r) => r.before.same).length} (${pct(counted.filter((r) => r.before.same).length, counted.length)}) |`);
    if (canFix) {
      const after = counted.filter((r) => r.after?.same).length;
      L.push(`| after brv-check --fix | ${counted.length} | ${after} (${pct(after, counted.length)}) |`, '');
      // (Of the files the verifier can read.)
      const judged = all.filter((r) => !r.before.aside);
      const falsely = judged.filter((r) => r.fix?.safe && !r.after?.same && !r.after?.aside);
      const changedByFix = judged.filter((r) => r.fixKept && !r.fixKept.same && !r.fixKept.aside);
      const troubled = all.filter((r) => r.fix?.trouble);
      L.push(`Falsely passed (--fix says safe, brv's output means something else): ${falsely.length}.`);
      L.push(`Fixes that changed what the code means (the fixed file against the original): ${changedByFix.length}.`);
      L.push(`--fix said safe: ${all.filter((r) => r.fix?.safe).length}; places left: ${all.filter((r) => r.fix && !r.fix.safe).length}; trouble (no last line, crash): ${troubled.length}.`, '');
      const list = (title, rows, fmt) => {
        L.push(`${title} (${rows.length}):`, '');
        for (const r of rows.slice(0, 40)) L.push(`- ${fmt(r)}`);
        if (rows.length > 40) L.push(`- ... and ${rows.length - 40} more`);
        L.push('');
      };
      list('Falsely passed', falsely, (r) => `${r.file} (${r.copy}): ${r.after?.why}`);
      list('Changed by the fix', changedByFix, (r) => `${r.file} (${r.copy}): ${r.fixKept.why}`);
      list('Trouble', troubled, (r) => `${r.file}: ${r.fix.trouble}`);
      const left = counted.filter((r) => !r.after?.same && !r.fix?.safe);
      list('Not safe after the fix, as told', left, (r) => `${r.file}: ${r.after?.why}; first place left: ${r.checkAfter?.places[0] ? `${r.checkAfter.places[0].line}:${r.checkAfter.places[0].col} ${r.checkAfter.places[0].msg.slice(0, 140)}` : 'none'}`);
    } else {
      L.push('', `After the fix: not measured (${opts.check} has no --fix).`, '');
      const left = counted.filter((r) => !r.before.same);
      L.push(`Not safe as they are (${left.length}), first places:`, '');
      for (const r of left.slice(0, 40)) L.push(`- ${r.file}: ${r.before.why}; ${r.checkBefore.places[0] ? `${r.checkBefore.places[0].line}:${r.checkBefore.places[0].col} ${r.checkBefore.places[0].msg.slice(0, 140)}` : 'no place reported'}`);
      L.push('');
    }
    // brv-check's verdicts on the files as they are, held to the truth.
    const misses = all.filter((r) => !r.before.same && !r.before.aside && !r.checkBefore.flagged);
    const alarms = all.filter((r) => r.before.same && r.checkBefore.flagged);
    L.push(`brv-check on the files as they are: ${misses.length} misses, ${alarms.length} false alarms of ${all.filter((r) => r.before.same).length} safe.`, '');
    for (const r of misses.slice(0, 20)) L.push(`- miss: ${r.file}: ${r.before.why}`);
    for (const r of alarms.slice(0, 20)) L.push(`- false alarm: ${r.file}: ${r.checkBefore.places[0]?.line}:${r.checkBefore.places[0]?.col} ${r.checkBefore.places[0]?.msg.slice(0, 140)}`);
    L.push('');
  }
  L.push('## Places without a rewrite, by kind', '');
  const before = {}, after = {};
  let placesBefore = 0, placesAfter = 0;
  for (const r of results) {
    if (r.set === 'out') continue;
    tallyUnwritten(r.checkBefore, before);
    placesBefore += r.checkBefore.places.length;
    if (r.checkAfter) {
      tallyUnwritten(r.checkAfter, after);
      placesAfter += r.checkAfter.places.length;
    }
  }
  const sum = (o) => Object.values(o).reduce((a, b) => a + b, 0);
  L.push(`Places reported: ${placesBefore} on the files as they are, of which ${sum(before)} without a rewrite (${pct(sum(before), placesBefore)})${canFix ? `; ${placesAfter} left after the fix, of which ${sum(after)} without a rewrite` : ''}.`, '');
  L.push(`| kind | before | ${canFix ? 'after --fix |' : ''}`, `|---|---|${canFix ? '---|' : ''}`);
  const kinds = [...new Set([...Object.keys(before), ...Object.keys(after)])].sort((a, b) => (before[b] ?? 0) - (before[a] ?? 0));
  for (const k of kinds) L.push(`| ${k} | ${before[k] ?? 0} | ${canFix ? `${after[k] ?? 0} |` : ''}`);
  L.push('');
  fs.mkdirSync(path.dirname(opts.out), { recursive: true });
  fs.writeFileSync(opts.out, L.join('\n') + '\n');
  console.log(L.filter((l) => /^\| (before|after)|^## |^Falsely|^Fixes that|^brv-check on|^Places reported/.test(l)).join('\n'));
  console.log(`report: ${opts.out}`);
}

if (isMainThread && path.resolve(process.argv[1] ?? '') === self) {
  main().catch((e) => { console.error(`verify-unseen: ${e.stack}`); process.exit(2); });
}
