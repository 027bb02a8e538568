// Checks workbooks with the Open XML validator for as long as it is fed: one path a line on
// standard input, one answer a line on standard output, "@@ " and the findings as JSON ("[]"
// when the book is valid), in the order the paths came. The validator's command starts its
// runtime for each book, which costs more than checking a small one; this keeps one runtime.
//
// Usage: node validate_books.mjs VALIDATOR_LIBRARY (its dist/npm/index.js)

import { readFile } from 'fs/promises';
import { createInterface } from 'readline';
import { pathToFileURL } from 'url';

const library = await import(pathToFileURL(process.argv[2]).href);
const validate = library.default;

for await (const path of createInterface({ input: process.stdin, crlfDelay: Infinity })) {
    if (path === '')
        continue;
    let answer;
    try {
        answer = JSON.stringify(await validate(await readFile(path), 'xlsx', 'Microsoft365'));
    } catch (error) {
        // Not "[]": the book counts as rejected, with the reason.
        answer = JSON.stringify(`the validator failed: ${error && error.stack ? error.stack : error}`);
    }
    process.stdout.write(`@@ ${answer}\n`);
}
process.exit(0);
