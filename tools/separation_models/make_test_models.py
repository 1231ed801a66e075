#!/usr/bin/python3
"""Writes the small ONNX models the separation tests run (Debian's python3-onnx).

Every model reads "mix_stft" [1, 4, 1025, 256] (left re, left im, right re,
right im) and writes [1, 16, 1025, 256] (four stems of four planes each),
unless it is one of the models built to fail:

  band_mask.onnx    each stem a 0/1 mask over its band of bins; the masks add up to 1
  half_mask.onnx    the same masks at half level
  nan_output.onnx   every value NaN
  zero_output.onnx  every value 0
  short_output.onnx the input passed through: a quarter of the expected values
  wrong_input.onnx  the band masks, but the input is called "mix"
  band_mask_padded.onnx  band_mask.onnx padded past 5,000,000 bytes with metadata

Usage: make_test_models.py OUTPUT_DIR
"""
import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BINS = 1025
FRAMES = 256
# Model stem order: vocals, drums, bass, other; bands as bin ranges [lo, hi).
BANDS = {0: (140, 372), 1: (372, BINS), 2: (0, 16), 3: (16, 140)}


def masks(level):
    out = np.zeros((1, 16, BINS, 1), dtype=np.float32)
    for stem, (lo, hi) in BANDS.items():
        out[0, stem * 4:(stem + 1) * 4, lo:hi, 0] = level
    return out


def mask_model(level, input_name="mix_stft", padding=0):
    x = helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, 4, BINS, FRAMES])
    y = helper.make_tensor_value_info("stems_stft", TensorProto.FLOAT, [1, 16, BINS, FRAMES])
    mask = numpy_helper.from_array(masks(level), "band_masks")
    nodes = [
        helper.make_node("Concat", [input_name] * 4, ["repeated"], axis=1),
        helper.make_node("Mul", ["repeated", "band_masks"], ["stems_stft"]),
    ]
    graph = helper.make_graph(nodes, "band_mask", [x], [y], [mask])
    return finish(graph, padding)


def constant_model(value):
    x = helper.make_tensor_value_info("mix_stft", TensorProto.FLOAT, [1, 4, BINS, FRAMES])
    y = helper.make_tensor_value_info("stems_stft", TensorProto.FLOAT, [1, 16, BINS, FRAMES])
    scale = numpy_helper.from_array(np.array([value], dtype=np.float32), "scale")
    nodes = [
        helper.make_node("Concat", ["mix_stft"] * 4, ["repeated"], axis=1),
        helper.make_node("Mul", ["repeated", "scale"], ["stems_stft"]),
    ]
    return finish(helper.make_graph(nodes, "constant", [x], [y], [scale]))


def passthrough_model():
    x = helper.make_tensor_value_info("mix_stft", TensorProto.FLOAT, [1, 4, BINS, FRAMES])
    y = helper.make_tensor_value_info("stems_stft", TensorProto.FLOAT, [1, 4, BINS, FRAMES])
    nodes = [helper.make_node("Identity", ["mix_stft"], ["stems_stft"])]
    return finish(helper.make_graph(nodes, "passthrough", [x], [y]))


def finish(graph, padding=0):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    if padding:
        entry = model.metadata_props.add()
        entry.key = "padding"
        entry.value = "0" * padding
    onnx.checker.check_model(model)
    return model


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    models = {
        "band_mask.onnx": mask_model(1.0),
        "half_mask.onnx": mask_model(0.5),
        "nan_output.onnx": constant_model(float("nan")),
        "zero_output.onnx": constant_model(0.0),
        "short_output.onnx": passthrough_model(),
        "wrong_input.onnx": mask_model(1.0, input_name="mix"),
        "band_mask_padded.onnx": mask_model(1.0, padding=5_100_000),
    }
    for name, model in models.items():
        part = out / (name + ".part")
        part.write_bytes(model.SerializeToString())
        part.replace(out / name)


if __name__ == "__main__":
    main()
