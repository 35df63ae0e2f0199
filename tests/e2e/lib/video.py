"""Reads what the game wrote on standard output with --record-video and
--print-orientation: raw PPM frames and orientation lines, in the order written.
Prints a summary as JSON, or checks a PNG's size."""
import json
import sys


def read_stream(path):
    frames, lines = [], []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        if data.startswith(b"P6\n", at):
            end = at + 3
            dims_end = data.index(b"\n", end)
            width, height = map(int, data[end:dims_end].split())
            max_end = data.index(b"\n", dims_end + 1)
            start = max_end + 1
            size = width * height * 3
            if start + size > len(data):
                break
            frames.append({"width": width, "height": height, "index": len(lines),
                           "pixels": data[start:start + size]})
            at = start + size
        else:
            end = data.find(b"\n", at)
            if end < 0:
                break
            text = data[at:end].decode("ascii", "replace")
            if text.startswith("t="):
                fields = dict(p.split("=") for p in text.split())
                lines.append({k: float(v) for k, v in fields.items()})
            at = end + 1
    return frames, lines


def frame_facts(frame):
    px = frame["pixels"]
    n = len(px) // 3
    step = max(1, n // 4000)
    samples = [tuple(px[i * 3:i * 3 + 3]) for i in range(0, n, step)]
    mean = [sum(s[c] for s in samples) / len(samples) for c in range(3)]
    var = sum(sum((s[c] - mean[c]) ** 2 for c in range(3)) for s in samples) / len(samples)
    return {"width": frame["width"], "height": frame["height"], "mean": mean, "variance": var,
            "distinct": len(set(samples)), "lines_before": frame["index"]}


def difference(a, b):
    pa, pb = a["pixels"], b["pixels"]
    if len(pa) != len(pb):
        return 255.0
    step = max(1, len(pa) // 30000)
    total = sum(abs(pa[i] - pb[i]) for i in range(0, len(pa), step))
    return total / (len(pa) / step)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def png_rows(path):
    """The RGB rows of an 8-bit RGB PNG, top first (the game's screenshots)."""
    import struct
    import zlib
    data = open(path, "rb").read()
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        n = struct.unpack(">I", data[at:at + 4])[0]
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw, stride, rows = zlib.decompress(idat), width * 3, []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, rows


def top_bright(path):
    """Near-white pixels where the pause caption stands, line 1 of 30 lines across
    the middle: the inside of its letters."""
    width, height, rows = png_rows(path)
    line = height / 30
    return sum(1 for y in range(int(line * 0.5), int(line * 2.5) + 1)
               for x in range(int(width / 2 - 4 * line), int(width / 2 + 4 * line) + 1)
               if min(rows[y][3 * x:3 * x + 3]) >= 240)


def save_ppm(frame, path):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (frame["width"], frame["height"]))
        f.write(frame["pixels"])


if __name__ == "__main__":
    if sys.argv[1] == "png-size":
        size = png_size(sys.argv[2])
        print("none" if size is None else "%dx%d" % size)
        sys.exit(0)
    if sys.argv[1] == "top-bright":
        print(top_bright(sys.argv[2]))
        sys.exit(0)
    frames, lines = read_stream(sys.argv[2])
    keep = sys.argv[3] if len(sys.argv) > 3 else None
    if keep:
        for k in (0, len(frames) // 2, len(frames) - 1):
            if 0 <= k < len(frames):
                save_ppm(frames[k], "%s/frame%04d.ppm" % (keep, k))
    summary = {
        "frames": [frame_facts(f) for f in frames],
        "changes": [difference(frames[i], frames[i + 1]) for i in range(len(frames) - 1)],
        "lines": lines,
    }
    json.dump(summary, sys.stdout)
