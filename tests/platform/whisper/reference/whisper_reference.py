#!/usr/bin/python3
"""Independent NumPy forward pass of a Whisper checkpoint in the model hub's
layout, used to check the C++ engine.

  whisper_reference.py mel <wav> <mel_bins> <out.f32>
      log-mel spectrogram of the whole file (no padding added), [mel_bins x frames]
  whisper_reference.py model <model_dir> <wav> <language> <sample_len> <out_dir>
      writes mel.f32 (first 30 s window), encoder.f32, logits.f32 (after the
      prompt), and result.json (prompt, greedy tokens under the timestamp
      rules, average log-probability, no-speech probability, detected language)
"""
import json
import math
import struct
import sys

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_FRAMES = 3000
N_SAMPLES = N_FRAMES * HOP


def read_wav(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            audio_format, channels, rate, _, _, bits = fmt
            assert audio_format == 1 and bits == 16
            x = np.frombuffer(body, dtype="<i2").astype(np.float64) / 32768.0
            x = x.reshape(-1, channels).mean(axis=1)
            return x, rate
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-12) / min_log_hz) / logstep, mels)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    freqs = f_sp * m
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), freqs)


def mel_filters(n_mels):
    fftfreqs = np.linspace(0, SAMPLE_RATE / 2, 1 + N_FFT // 2)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    enorm = 2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels])
    return weights * enorm[:, None]


def log_mel(audio, n_mels):
    padded = np.pad(audio, N_FFT // 2, mode="reflect")
    n_frames = 1 + (len(padded) - N_FFT) // HOP
    idx = np.arange(N_FFT)[None, :] + HOP * np.arange(n_frames)[:, None]
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    spec = np.fft.rfft(padded[idx] * window, axis=1)
    power = (np.abs(spec) ** 2)[:-1].T  # the last frame is dropped
    mel = mel_filters(n_mels) @ power
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def load_safetensors(path):
    data = open(path, "rb").read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    base = 8 + n
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        dtype = {"F32": "<f4", "F16": "<f2"}[info["dtype"]]
        a, b = info["data_offsets"]
        out[name] = np.frombuffer(data[base + a:base + b], dtype=dtype).astype(np.float64).reshape(info["shape"])
    return out


def layer_norm(x, w, b):
    mu = x.mean(axis=-1, keepdims=True)
    var = ((x - mu) ** 2).mean(axis=-1, keepdims=True)
    return (x - mu) / np.sqrt(var + 1e-5) * w + b


_erf = np.vectorize(math.erf)


def gelu(x):
    return 0.5 * x * (1.0 + _erf(x / math.sqrt(2.0)))


def softmax(x):
    x = x - x.max(axis=-1, keepdims=True)
    e = np.exp(x)
    return e / e.sum(axis=-1, keepdims=True)


class Model:
    def __init__(self, folder):
        self.cfg = json.load(open(folder + "/config.json"))
        self.gen = json.load(open(folder + "/generation_config.json"))
        self.w = load_safetensors(folder + "/model.safetensors")
        tok = json.load(open(folder + "/tokenizer.json"))
        self.special = {t["content"]: t["id"] for t in tok["added_tokens"]}

    def lin(self, x, p, bias=True):
        y = x @ self.w[p + ".weight"].T
        if bias:
            y = y + self.w[p + ".bias"]
        return y

    def attention(self, p, x, kv, heads, causal):
        d = x.shape[-1]
        hd = d // heads
        q = self.lin(x, p + ".q_proj") * (hd ** -0.5)
        k = self.lin(kv, p + ".k_proj", bias=False)
        v = self.lin(kv, p + ".v_proj")
        out = np.zeros_like(q)
        for h in range(heads):
            s = q[:, h * hd:(h + 1) * hd] @ k[:, h * hd:(h + 1) * hd].T
            if causal:
                s = s + np.triu(np.full(s.shape, -np.inf), 1)
            out[:, h * hd:(h + 1) * hd] = softmax(s) @ v[:, h * hd:(h + 1) * hd]
        return self.lin(out, p + ".out_proj")

    def conv(self, x, p, stride):
        # x: [channels x time]; kernel 3, padding 1
        w = self.w[p + ".weight"]
        b = self.w[p + ".bias"]
        xp = np.pad(x, ((0, 0), (1, 1)))
        t_out = (x.shape[1] + 2 - 3) // stride + 1
        y = np.zeros((w.shape[0], t_out))
        for k in range(3):
            cols = xp[:, k:k + stride * (t_out - 1) + 1:stride]
            y += w[:, :, k] @ cols
        return y + b[:, None]

    def encode(self, mel):
        x = gelu(self.conv(mel, "model.encoder.conv1", 1))
        x = gelu(self.conv(x, "model.encoder.conv2", 2)).T
        x = x + self.w["model.encoder.embed_positions.weight"]
        heads = self.cfg["encoder_attention_heads"]
        for i in range(self.cfg["encoder_layers"]):
            p = "model.encoder.layers.%d." % i
            h = layer_norm(x, self.w[p + "self_attn_layer_norm.weight"], self.w[p + "self_attn_layer_norm.bias"])
            x = x + self.attention(p + "self_attn", h, h, heads, False)
            h = layer_norm(x, self.w[p + "final_layer_norm.weight"], self.w[p + "final_layer_norm.bias"])
            x = x + self.lin(gelu(self.lin(h, p + "fc1")), p + "fc2")
        return layer_norm(x, self.w["model.encoder.layer_norm.weight"], self.w["model.encoder.layer_norm.bias"])

    def decode(self, tokens, enc):
        """Logits of every position (no cache: the whole sequence each time)."""
        n = len(tokens)
        x = self.w["model.decoder.embed_tokens.weight"][tokens] + self.w["model.decoder.embed_positions.weight"][:n]
        heads = self.cfg["decoder_attention_heads"]
        for i in range(self.cfg["decoder_layers"]):
            p = "model.decoder.layers.%d." % i
            h = layer_norm(x, self.w[p + "self_attn_layer_norm.weight"], self.w[p + "self_attn_layer_norm.bias"])
            x = x + self.attention(p + "self_attn", h, h, heads, True)
            h = layer_norm(x, self.w[p + "encoder_attn_layer_norm.weight"], self.w[p + "encoder_attn_layer_norm.bias"])
            x = x + self.attention(p + "encoder_attn", h, enc, heads, False)
            h = layer_norm(x, self.w[p + "final_layer_norm.weight"], self.w[p + "final_layer_norm.bias"])
            x = x + self.lin(gelu(self.lin(h, p + "fc1")), p + "fc2")
        x = layer_norm(x, self.w["model.decoder.layer_norm.weight"], self.w["model.decoder.layer_norm.bias"])
        return x @ self.w["model.decoder.embed_tokens.weight"].T


def log_softmax(x):
    m = x[np.isfinite(x)].max()
    return x - (m + np.log(np.exp(x[np.isfinite(x)] - m).sum()))


def greedy(model, enc, prompt, sample_len):
    eot = model.gen["eos_token_id"]
    no_ts = model.gen["no_timestamps_token_id"]
    tb = no_ts + 1
    suppress = set(model.gen["suppress_tokens"])
    for name in ("<|startoftranscript|>", "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                 "<|nospeech|>", "<|nocaptions|>"):
        if name in model.special:
            suppress.add(model.special[name])
    suppress.update(model.gen["lang_to_id"].values())
    suppress.add(no_ts)
    tokens = list(prompt)
    sampled = []
    logprobs = []
    all_logits = model.decode(tokens, enc)
    no_speech = float(softmax(all_logits[0])[model.special["<|nospeech|>"]])
    logits = all_logits[-1]
    while True:
        logits = logits.copy()
        logits[list(suppress)] = -np.inf
        last_ts = len(sampled) >= 1 and sampled[-1] >= tb
        pen_ts = len(sampled) < 2 or sampled[-2] >= tb
        if last_ts:
            if pen_ts:
                logits[tb:] = -np.inf
            else:
                logits[:eot] = -np.inf
        ts = [t for t in sampled if t >= tb]
        if ts:
            lowest = ts[-1] if (last_ts and not pen_ts) else ts[-1] + 1
            logits[tb:lowest] = -np.inf
        if not sampled:
            logits[:tb] = -np.inf
        lp = log_softmax(logits)
        ts_lp = lp[tb:]
        finite = ts_lp[np.isfinite(ts_lp)]
        if finite.size:
            m = finite.max()
            ts_total = m + np.log(np.exp(finite - m).sum())
            if ts_total > lp[:tb].max():
                logits[:tb] = -np.inf
        lp = log_softmax(logits)
        nxt = int(np.argmax(logits))
        logprobs.append(float(lp[nxt]))
        if nxt == eot:
            break
        sampled.append(nxt)
        if len(sampled) >= sample_len:
            break
        tokens.append(nxt)
        logits = model.decode(tokens, enc)[-1]
    return sampled, sum(logprobs) / (len(sampled) + 1), no_speech


def main():
    if sys.argv[1] == "mel":
        audio, rate = read_wav(sys.argv[2])
        assert rate == SAMPLE_RATE
        log_mel(audio, int(sys.argv[3])).astype("<f4").tofile(sys.argv[4])
        return
    folder, wav, language, sample_len, out = sys.argv[2:7]
    model = Model(folder)
    audio, rate = read_wav(wav)
    assert rate == SAMPLE_RATE
    n_mels = model.cfg["num_mel_bins"]
    mel = log_mel(np.concatenate([audio, np.zeros(N_SAMPLES)]), n_mels)
    content = mel.shape[1] - N_FRAMES
    window = np.zeros((n_mels, N_FRAMES))
    n = min(N_FRAMES, content)
    window[:, :n] = mel[:, :n]
    window.astype("<f4").tofile(out + "/mel.f32")
    enc = model.encode(window)
    enc.astype("<f4").tofile(out + "/encoder.f32")
    sot = model.gen["decoder_start_token_id"]
    langs = model.gen["lang_to_id"]
    lang_logits = model.decode([sot], enc)[-1]
    detected = max(langs, key=lambda k: lang_logits[langs[k]])[2:-2]
    prompt = [sot, langs["<|%s|>" % language], model.gen["task_to_id"]["transcribe"]]
    logits = model.decode(prompt, enc)[-1]
    logits.astype("<f4").tofile(out + "/logits.f32")
    tokens, avg, no_speech = greedy(model, enc, prompt, int(sample_len))
    json.dump({"prompt": prompt, "tokens": tokens, "avg_logprob": avg, "no_speech_prob": no_speech,
               "language": detected}, open(out + "/result.json", "w"))


if __name__ == "__main__":
    main()
