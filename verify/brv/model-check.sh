#!/usr/bin/env bash
# Holds a brv program to the Python model of its rules:
#
#   bash verify/brv/model-check.sh BRV [FILES...]
#
# compares BRV and verify/brv/reference_model.py on the FILES, the examples, the
# benchmark corpus (when /tmp/model-corpus or $MODEL_CHECK_CORPUS holds one;
# bench/make-corpus.sh makes it), the command line's own cases and random
# inputs of both modes: output file bytes, the whole standard output and the
# exit status, exactly. Differences are reduced and printed.
#   MODEL_CHECK_RANDOM    random inputs of each mode (default 3000)
#   MODEL_CHECK_SEED      their seed (default 20261224)
#   MODEL_CHECK_CORPUS    the corpus folder (default /tmp/model-corpus, if there)
#   MODEL_CHECK_CORPUS_BYTES  use only this many first bytes of its big inputs
#   MODEL_CHECK_FINDINGS  write a Markdown report here
#   MODEL_CHECK_LABEL     what BRV was built from, for the report
#   MODEL_CHECK_JOBS      processes at once (default 4)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
  echo "usage: bash verify/brv/model-check.sh BRV [FILES...]" >&2
  exit 2
fi
brv=$1
shift
python3 "$here/reference_model.py" --self-test
corpus=${MODEL_CHECK_CORPUS:-/tmp/model-corpus}
args=(--random "${MODEL_CHECK_RANDOM:-3000}" --seed "${MODEL_CHECK_SEED:-20261224}"
      --jobs "${MODEL_CHECK_JOBS:-4}")
[ -f "$corpus/corpus.txt" ] && args+=(--corpus "$corpus" --corpus-bytes "${MODEL_CHECK_CORPUS_BYTES:-0}")
[ -n "${MODEL_CHECK_FINDINGS:-}" ] && args+=(--findings "$MODEL_CHECK_FINDINGS")
[ -n "${MODEL_CHECK_LABEL:-}" ] && args+=(--label "$MODEL_CHECK_LABEL")
exec python3 "$here/model_check.py" "$brv" "$@" "${args[@]}"
