#!/usr/bin/env bash
# Makes the default inputs in directory $1: spoken English from espeak-ng with pauses between
# sentences (speech-<rate>.wav) and a short plucked-string melody (music-<rate>.wav), as
# 16-bit mono WAV at 8, 16, 32 and 48 kHz.
set -euo pipefail
out=${1:-out}
mkdir -p "$out"
text="Codec engineers listen for clarity. The quick brown fox jumps over the lazy dog.
      Seven silver swans swam silently seaward. Is this the right frame size, or the wrong one?"
espeak-ng -s 150 -g 8 -w "$out/speech-raw.wav" "$text"
sox -n -r 22050 -c 1 -b 16 "$out/pause.wav" trim 0 0.6
sox "$out/pause.wav" "$out/speech-raw.wav" "$out/pause.wav" "$out/speech-raw.wav" "$out/speech-joined.wav"
notes=(C4 E4 G4 C5 A3 C4 E4 A4 F3 A3 C4 F4 G3 B3 D4 G4)
parts=()
for i in "${!notes[@]}"; do
  sox -n -r 48000 -c 1 -b 16 "$out/note$i.wav" synth 0.35 pluck "${notes[$i]}" fade 0 0.35 0.05 vol 0.6
  parts+=("$out/note$i.wav")
done
sox "${parts[@]}" "$out/music-raw.wav"
for rate in 8000 16000 32000 48000; do
  sox "$out/speech-joined.wav" -r "$rate" -c 1 -b 16 "$out/speech-$rate.wav" norm -3
  sox "$out/music-raw.wav" -r "$rate" -c 1 -b 16 "$out/music-$rate.wav" norm -3
done
rm -f "$out"/note*.wav "$out/pause.wav" "$out/speech-raw.wav" "$out/speech-joined.wav" "$out/music-raw.wav"
