"""Stand-ins for the streaming GTCRN denoiser: the same inputs and outputs (mix, conv_cache,
tra_cache, inter_cache -> enh, conv_cache_out, tra_cache_out, inter_cache_out) with the
shapes the capture code expects.

- denoiser_identity.onnx hands every input back unchanged, so a whole capture chain through
  it reproduces its input and can be checked exactly.
- denoiser_fail_loud.onnx is the same, except that a frame whose spectrum holds a value
  above 1000 in magnitude makes inference fail (a reshape to an impossible shape), so tests
  can make a chosen frame fail.
- denoiser_short_enh.onnx answers an "enh" of 512 values instead of 514."""
import onnx
from onnx import TensorProto, helper

SHAPES = {
    "mix": [1, 257, 1, 2],
    "conv_cache": [2, 1, 16, 16, 33],
    "tra_cache": [2, 3, 1, 1, 16],
    "inter_cache": [2, 1, 33, 16],
}
OUT = {"mix": "enh", "conv_cache": "conv_cache_out", "tra_cache": "tra_cache_out", "inter_cache": "inter_cache_out"}


def _io():
    ins = [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in SHAPES.items()]
    return ins


def _save(nodes, outputs, name, out, inits=()):
    graph = helper.make_graph(nodes, name, _io(), outputs, initializer=list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, out / f"{name}.onnx")


def _cache_passthrough():
    nodes, outs = [], []
    for n in ("conv_cache", "tra_cache", "inter_cache"):
        nodes.append(helper.make_node("Identity", [n], [OUT[n]]))
        outs.append(helper.make_tensor_value_info(OUT[n], TensorProto.FLOAT, SHAPES[n]))
    return nodes, outs


def generate(out):
    nodes, outs = _cache_passthrough()
    _save([helper.make_node("Identity", ["mix"], ["enh"])] + nodes,
          [helper.make_tensor_value_info("enh", TensorProto.FLOAT, SHAPES["mix"])] + outs,
          "denoiser_identity", out)

    # enh = Reshape(mix, [1, 257, 1, 2 + loud]) where loud = max|mix| > 1000.
    inits = [
        helper.make_tensor("base_shape", TensorProto.INT64, [4], [1, 257, 1, 2]),
        helper.make_tensor("bump", TensorProto.INT64, [4], [0, 0, 0, 1]),
        helper.make_tensor("limit", TensorProto.FLOAT, [], [1000.0]),
    ]
    nodes, outs = _cache_passthrough()
    fail = [
        helper.make_node("Abs", ["mix"], ["abs"]),
        helper.make_node("ReduceMax", ["abs"], ["peak"], keepdims=0),
        helper.make_node("Greater", ["peak", "limit"], ["loud"]),
        helper.make_node("Cast", ["loud"], ["loud_i"], to=TensorProto.INT64),
        helper.make_node("Mul", ["bump", "loud_i"], ["extra"]),
        helper.make_node("Add", ["base_shape", "extra"], ["shape"]),
        helper.make_node("Reshape", ["mix", "shape"], ["enh"]),
    ]
    _save(fail + nodes, [helper.make_tensor_value_info("enh", TensorProto.FLOAT, [None, None, None, None])] + outs,
          "denoiser_fail_loud", out, inits)

    inits = [
        helper.make_tensor("flat", TensorProto.INT64, [1], [-1]),
        helper.make_tensor("start", TensorProto.INT64, [1], [0]),
        helper.make_tensor("end", TensorProto.INT64, [1], [512]),
    ]
    nodes, outs = _cache_passthrough()
    short = [
        helper.make_node("Reshape", ["mix", "flat"], ["mix_flat"]),
        helper.make_node("Slice", ["mix_flat", "start", "end"], ["enh"]),
    ]
    _save(short + nodes, [helper.make_tensor_value_info("enh", TensorProto.FLOAT, [512])] + outs,
          "denoiser_short_enh", out, inits)
