#!/usr/bin/env python3
"""Writes the console's built-in notification sounds (16-bit mono wave files) into src/ui/app/sounds."""
import math
import os
import struct
import wave

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "ui", "app", "sounds")


def tone(freq, seconds, volume=0.45):
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        # a soft attack and an exponential decay keep the tones from clicking
        env = min(1.0, i / (RATE * 0.005)) * math.exp(-4.0 * t / seconds)
        out.append(volume * env * math.sin(2 * math.pi * freq * t))
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(name, samples):
    with wave.open(os.path.join(OUT, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples))


os.makedirs(OUT, exist_ok=True)
write("WAVE_VISIT", tone(880, 0.18) + tone(1175, 0.30))
write("WAVE_CALL", tone(784, 0.15) + silence(0.04) + tone(784, 0.15) + silence(0.04) + tone(1047, 0.35))
write("WAVE_MSG", tone(1319, 0.16))
