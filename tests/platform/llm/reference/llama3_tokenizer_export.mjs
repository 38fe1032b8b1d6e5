// Exports the Llama 3 vocabulary and merges carried by the llama3-tokenizer-js
// package as a tokenizer.json, and the package's own token ids for a list of
// texts, so the C++ tokenizer can be compared with it.
//
// usage: node llama3_tokenizer_export.mjs <package dir> <tokenizer.json out> <texts.json in> <ids.json out>
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, tokenizerOut, textsIn, idsOut] = process.argv.slice(2);
const entry = path.join(packageDir, 'bundle', 'llama3-tokenizer-with-baked-data.js');
const { default: tokenizer } = await import(pathToFileURL(entry).href);

const specialStart = 128000;
if (!fs.existsSync(tokenizerOut)) {
    const vocab = {};
    const added = [];
    tokenizer.vocabById.forEach((token, id) => {
        if (id < specialStart) {
            vocab[token] = id;
        } else {
            added.push({ id, content: token, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true });
        }
    });
    const merges = [...tokenizer.merges.entries()].sort((a, b) => a[1] - b[1]).map(([key]) => key);
    const doc = {
        version: '1.0',
        added_tokens: added,
        normalizer: null,
        pre_tokenizer: {
            type: 'Sequence',
            pretokenizers: [
                { type: 'Split', pattern: { Regex: "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+" }, behavior: 'Isolated', invert: false },
                { type: 'ByteLevel', add_prefix_space: false, trim_offsets: true, use_regex: false },
            ],
        },
        decoder: { type: 'ByteLevel' },
        model: { type: 'BPE', dropout: null, unk_token: null, ignore_merges: true, byte_fallback: false, vocab, merges },
    };
    fs.writeFileSync(tokenizerOut + '.tmp', JSON.stringify(doc));
    fs.renameSync(tokenizerOut + '.tmp', tokenizerOut);
}

const texts = JSON.parse(fs.readFileSync(textsIn, 'utf8'));
const ids = texts.map((text) => tokenizer.encode(text, { bos: false, eos: false }));
const specials = ['<|begin_of_text|>', '<|end_of_text|>', '<|start_header_id|>', '<|end_header_id|>', '<|eom_id|>', '<|eot_id|>']
    .map((s) => [s, tokenizer.getSpecialTokenId(s)]);
fs.writeFileSync(idsOut, JSON.stringify({ ids, specials }));
