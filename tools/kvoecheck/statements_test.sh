#!/bin/bash
# The statement table of docs/architecture.md ("Adding an install-script
# statement end to end") against the readers' own tables, as
# kvoecheck --statements prints them: a statement added to a reader and not
# to the checklist's table (or the other way round) fails here.
#   statements_test.sh KVOECHECK ARCHITECTURE_MD
set -u
kvoecheck=$1 doc=$2
actual=$("$kvoecheck" --statements) || { echo "kvoecheck --statements failed"; exit 1; }
documented=$(sed -n '/^<!-- statements:/,/^<!-- end of statements -->/p' "$doc" |
    grep '^| \(install\|visual\) |' |
    sed -e 's/^| \([a-z]*\) | `\([a-z]*\)` | \(.*\) |$/\1 \2 \3/')
if [ -z "$documented" ]; then
    echo "no statement table in $doc"
    exit 1
fi
if [ "$actual" != "$documented" ]; then
    echo "the statement table in $doc differs from the readers' tables (< readers, > docs):"
    diff <(echo "$actual") <(echo "$documented")
    exit 1
fi
echo "statements: $(echo "$actual" | wc -l) rows agree"
