#!/usr/bin/python3
"""An independent Llama forward pass in NumPy (float64) over a model folder in
MLX's safetensors layout, used to check the C++ engine.

usage: llama_reference.py <model folder> <prompt token ids, comma separated> <max new tokens>
prints JSON: {"logits": [...last prompt position...], "greedy": [...generated ids...]}
"""
import json
import math
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (header_len,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + header_len])
    base = 8 + header_len
    tensors = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        begin, end = info["data_offsets"]
        raw = data[base + begin:base + end]
        dtype = info["dtype"]
        shape = info["shape"]
        if dtype == "F32":
            arr = np.frombuffer(raw, dtype="<f4").astype(np.float64)
        elif dtype == "F16":
            arr = np.frombuffer(raw, dtype="<f2").astype(np.float64)
        elif dtype == "BF16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            arr = bits.view(np.float32).astype(np.float64)
        elif dtype == "U32":
            arr = np.frombuffer(raw, dtype="<u4")
        else:
            raise ValueError("unsupported dtype " + dtype)
        tensors[name] = arr.reshape(shape)
    return tensors


def load_weights(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    if os.path.exists(index):
        with open(index) as f:
            files = sorted(set(json.load(f)["weight_map"].values()))
    else:
        files = ["model.safetensors"]
    tensors = {}
    for name in files:
        tensors.update(read_safetensors(os.path.join(folder, name)))
    return tensors


def unpack(words, bits):
    """uint32 words -> integer values, lowest bits first."""
    per_word = 32 // bits
    shifts = np.arange(per_word, dtype=np.uint32) * bits
    values = (words[..., None] >> shifts) & ((1 << bits) - 1)
    return values.reshape(words.shape[0], -1).astype(np.float64)


def matrix(tensors, prefix, config):
    w = tensors[prefix + ".weight"]
    if prefix + ".scales" not in tensors:
        return w.astype(np.float64)
    q = config.get("quantization", {})
    bits, group = q.get("bits", 4), q.get("group_size", 64)
    values = unpack(w, bits)
    scales = np.repeat(tensors[prefix + ".scales"], group, axis=1)
    biases = np.repeat(tensors[prefix + ".biases"], group, axis=1)
    return values * scales + biases


def rope_frequencies(config):
    d = config.get("head_dim") or config["hidden_size"] // config["num_attention_heads"]
    base = config.get("rope_theta", 10000.0)
    freqs = 1.0 / base ** (np.arange(0, d, 2, dtype=np.float64) / d)
    scaling = config.get("rope_scaling")
    if scaling and scaling.get("rope_type", scaling.get("type")) == "llama3":
        factor = scaling["factor"]
        low, high = scaling["low_freq_factor"], scaling["high_freq_factor"]
        old = scaling["original_max_position_embeddings"]
        out = []
        for f in freqs:
            wavelen = 2 * math.pi / f
            if wavelen < old / high:
                out.append(f)
            elif wavelen > old / low:
                out.append(f / factor)
            else:
                smooth = (old / wavelen - low) / (high - low)
                out.append((1 - smooth) * f / factor + smooth * f)
        freqs = np.array(out)
    return freqs


class Model:
    def __init__(self, folder):
        with open(os.path.join(folder, "config.json")) as f:
            self.config = c = json.load(f)
        t = load_weights(folder)
        self.embed = matrix(t, "model.embed_tokens", c)
        self.head = matrix(t, "lm_head", c) if "lm_head.weight" in t else self.embed
        self.norm = t["model.norm.weight"]
        self.layers = []
        for i in range(c["num_hidden_layers"]):
            p = "model.layers.%d." % i
            self.layers.append({
                "in": t[p + "input_layernorm.weight"],
                "post": t[p + "post_attention_layernorm.weight"],
                **{n: matrix(t, p + s, c) for n, s in [
                    ("q", "self_attn.q_proj"), ("k", "self_attn.k_proj"), ("v", "self_attn.v_proj"),
                    ("o", "self_attn.o_proj"), ("gate", "mlp.gate_proj"), ("up", "mlp.up_proj"),
                    ("down", "mlp.down_proj")]},
            })
        self.heads = c["num_attention_heads"]
        self.kv_heads = c.get("num_key_value_heads", self.heads)
        self.head_dim = c.get("head_dim") or c["hidden_size"] // self.heads
        self.eps = c.get("rms_norm_eps", 1e-5)
        self.freqs = rope_frequencies(c)
        self.cache = [([], []) for _ in self.layers]

    def rms(self, x, w):
        return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + self.eps) * w

    def rope(self, x, positions):
        # x: [T, heads, d]; rotates the two halves of each head
        half = self.head_dim // 2
        angles = positions[:, None] * self.freqs[None, :]
        cos, sin = np.cos(angles)[:, None, :], np.sin(angles)[:, None, :]
        a, b = x[..., :half], x[..., half:]
        return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)

    def forward(self, tokens):
        """Runs tokens after the cache; returns the logits of the last one."""
        start = len(self.cache[0][0])
        T = len(tokens)
        positions = np.arange(start, start + T, dtype=np.float64)
        x = self.embed[np.array(tokens)]
        group = self.heads // self.kv_heads
        for layer, (keys, values) in zip(self.layers, self.cache):
            h = self.rms(x, layer["in"])
            q = (h @ layer["q"].T).reshape(T, self.heads, self.head_dim)
            k = (h @ layer["k"].T).reshape(T, self.kv_heads, self.head_dim)
            v = (h @ layer["v"].T).reshape(T, self.kv_heads, self.head_dim)
            q, k = self.rope(q, positions), self.rope(k, positions)
            keys.extend(k)
            values.extend(v)
            K = np.array(keys)    # [S, kv, d]
            V = np.array(values)
            S = K.shape[0]
            out = np.zeros((T, self.heads, self.head_dim))
            for head in range(self.heads):
                kv = head // group
                scores = q[:, head, :] @ K[:, kv, :].T / math.sqrt(self.head_dim)  # [T, S]
                mask = np.arange(S)[None, :] > (start + np.arange(T))[:, None]
                scores[mask] = -np.inf
                scores -= scores.max(axis=1, keepdims=True)
                p = np.exp(scores)
                p /= p.sum(axis=1, keepdims=True)
                out[:, head, :] = p @ V[:, kv, :]
            x = x + out.reshape(T, -1) @ layer["o"].T
            h = self.rms(x, layer["post"])
            g = h @ layer["gate"].T
            u = h @ layer["up"].T
            x = x + (g / (1 + np.exp(-g)) * u) @ layer["down"].T
        return self.rms(x[-1], self.norm) @ self.head.T


def stop_tokens(folder):
    ids = []
    path = os.path.join(folder, "generation_config.json")
    if os.path.exists(path):
        with open(path) as f:
            eos = json.load(f).get("eos_token_id", [])
        ids = eos if isinstance(eos, list) else [eos]
    return set(ids)


def main():
    folder, prompt, max_new = sys.argv[1], [int(t) for t in sys.argv[2].split(",")], int(sys.argv[3])
    model = Model(folder)
    stops = stop_tokens(folder)
    logits = model.forward(prompt)
    first = logits.tolist()
    generated = []
    while len(generated) < max_new:
        token = int(np.argmax(logits))
        if token in stops:
            break
        generated.append(token)
        if len(generated) == max_new:
            break
        logits = model.forward([token])
    json.dump({"logits": first, "greedy": generated}, sys.stdout)


if __name__ == "__main__":
    main()
