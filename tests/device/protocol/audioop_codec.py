"""Reference IMA ADPCM through Python's audioop, in the devices' nibble order.

audioop packs the first sample of a byte in the high nibble; the devices put it in the low nibble,
so every byte is swapped on the way in and out.

  encode IN.raw OUT.adpcm      16-bit little-endian PCM -> device ADPCM (state starts at 0, 0)
  decode IN.adpcm OUT.raw      device ADPCM -> 16-bit little-endian PCM
  wav IN.adpcm OUT.wav         device ADPCM -> 16 kHz mono 16-bit WAV of the decoded samples
"""
import sys
import warnings
import wave

warnings.simplefilter("ignore", DeprecationWarning)
import audioop  # noqa: E402


def swap(data: bytes) -> bytes:
    return bytes(((b & 0x0F) << 4) | (b >> 4) for b in data)


def main() -> int:
    mode, src, dst = sys.argv[1:4]
    with open(src, "rb") as f:
        data = f.read()
    if mode == "encode":
        out = swap(audioop.lin2adpcm(data, 2, None)[0])
    else:
        out = audioop.adpcm2lin(swap(data), 2, None)[0]
    if mode == "wav":
        with wave.open(dst, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(out)
        return 0
    with open(dst, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
