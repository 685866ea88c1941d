#!/usr/bin/python3
"""Writes a tiny SenseVoice-shaped model (model.onnx + tokens.txt) for the recogniser tests.

No real speech-recognition model can be had on the build machines, so this stands in for
one: it has the inputs, outputs and metadata the speech library's SenseVoice loader reads,
and its output depends on the audio. After the four tag frames every frame whose mean
log-mel energy is above the threshold becomes the token "▁speech", every other frame is
blank, so the transcript says "speech" once per burst of sound.

Usage: make_sensevoice_model.py OUT_DIR [THRESHOLD]
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

FEATURE_DIM = 560  # 80 mel bins x LFR window 7
TOKENS = ["<blank>", "<|en|>", "<|NEUTRAL|>", "<|Speech|>", "<|woitn|>", "\u2581speech", "\u2581unused"]
SPEECH = 5


def build(threshold):
    vocab = len(TOKENS)
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "T", FEATURE_DIM])
    x_length = helper.make_tensor_value_info("x_length", TensorProto.INT32, [1])
    language = helper.make_tensor_value_info("language", TensorProto.INT32, [1])
    text_norm = helper.make_tensor_value_info("text_norm", TensorProto.INT32, [1])
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "U", vocab])

    weight = [0.0] * vocab
    weight[SPEECH] = 1.0
    bias = [-100.0] * vocab
    bias[0] = 0.0
    bias[SPEECH] = 0.0
    # The tag frames: language, emotion, event, text normalization, each a distinct token so
    # that the CTC decoder keeps all four.
    prefix = []
    for frame in range(4):
        row = [-100.0] * vocab
        row[frame + 1] = 100.0
        prefix.extend(row)

    initializers = [
        helper.make_tensor("threshold", TensorProto.FLOAT, [], [threshold]),
        helper.make_tensor("weight", TensorProto.FLOAT, [vocab], weight),
        helper.make_tensor("bias", TensorProto.FLOAT, [vocab], bias),
        helper.make_tensor("prefix", TensorProto.FLOAT, [1, 4, vocab], prefix),
    ]
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["energy"], axes=[2], keepdims=1),
        helper.make_node("Sub", ["energy", "threshold"], ["above"]),
        helper.make_node("Mul", ["above", "weight"], ["scaled"]),
        helper.make_node("Add", ["scaled", "bias"], ["frames"]),
        helper.make_node("Concat", ["prefix", "frames"], ["logits"], axis=1),
    ]
    graph = helper.make_graph(nodes, "sensevoice_stand_in", [x, x_length, language, text_norm], [logits],
                              initializer=initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="murmo-tests")
    model.ir_version = 7
    metadata = {
        "comment": "synthetic SenseVoice-shaped model for tests",
        "model_type": "sense_voice_ctc",
        "vocab_size": str(vocab),
        "blank_id": "0",
        "lfr_window_size": "7",
        "lfr_window_shift": "6",
        "normalize_samples": "0",
        "with_itn": "14",
        "without_itn": "15",
        "lang_auto": "0",
        "lang_zh": "3",
        "lang_en": "4",
        "lang_ja": "11",
        "lang_ko": "12",
        "lang_yue": "7",
        "neg_mean": ",".join(["0"] * FEATURE_DIM),
        "inv_stddev": ",".join(["1"] * FEATURE_DIM),
    }
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = sys.argv[1]
    threshold = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    os.makedirs(out_dir, exist_ok=True)
    onnx.save(build(threshold), os.path.join(out_dir, "model.onnx"))
    with open(os.path.join(out_dir, "tokens.txt"), "w", encoding="utf-8") as tokens:
        for index, token in enumerate(TOKENS):
            tokens.write(f"{token} {index}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
