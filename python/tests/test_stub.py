"""The .pyi stub next to the module declares exactly what the module holds, with its signatures."""

import ast
import inspect
import pathlib

import pytest

import vantle_exchange as vx

STUB = pathlib.Path(vx.__file__).with_name("vantle_exchange.pyi")


def stub_tree():
    assert STUB.exists(), f"no stub next to the module at {STUB}"
    return ast.parse(STUB.read_text())


def public(name):
    return not name.startswith("_") or name in ("__init__",)


def stub_contents():
    """{name: node} of the stub's module level, and {class: {member: [nodes]}}; type aliases
    (underscore names) and imports are the stub's own."""
    names, classes = {}, {}
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
        if isinstance(node, ast.ClassDef):
            members = classes.setdefault(node.name, {})
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.setdefault(item.name, []).append(item)
                elif isinstance(item, ast.AnnAssign):
                    members.setdefault(item.target.id, []).append(item)
    return {n: v for n, v in names.items() if public(n)}, classes


def module_names():
    return {name for name in dir(vx) if not name.startswith("_")}


def test_module_level_names_match():
    names, _ = stub_contents()
    assert set(names) == module_names()


def class_members(cls):
    if cls is vx.ExchangeError:
        return {"__init__", "kind", "value", "maximum", "message", "transfer", "receiver", "overlap"}
    members = {name for name in vars(cls) if public(name)}
    # pybind11 gives every class an __init__, which raises for classes Python cannot construct.
    init = vars(cls).get("__init__")
    if init is not None and "Initialize self." in (init.__doc__ or ""):
        members.discard("__init__")
    return members


@pytest.mark.parametrize("name", sorted(n for n in dir(vx) if inspect.isclass(getattr(vx, n))))
def test_class_members_match(name):
    _, classes = stub_contents()
    assert name in classes
    assert set(classes[name]) == class_members(getattr(vx, name))


def pybind_signature(function):
    """The parameters of pybind11's signature line, parsed as Python."""
    line = function.__doc__.splitlines()[0]
    definition = ast.parse(f"def {line}: pass").body[0]
    return definition.args


def shape(arguments, drop_self):
    positional = [a.arg for a in arguments.posonlyargs + arguments.args]
    if drop_self and positional and positional[0] == "self":
        positional = positional[1:]
    keyword = [a.arg for a in arguments.kwonlyargs]
    defaults = len(arguments.defaults) + sum(d is not None for d in arguments.kw_defaults)
    return positional, keyword, defaults


def routines():
    names, classes = stub_contents()
    for name, node in names.items():
        if isinstance(node, ast.FunctionDef):
            yield name, getattr(vx, name), node, False
    for class_name, members in classes.items():
        cls = getattr(vx, class_name)
        if cls is vx.ExchangeError:
            continue
        for member, nodes in members.items():
            node = nodes[0]
            if not isinstance(node, ast.FunctionDef):
                continue
            decorators = {ast.unparse(d) for d in node.decorator_list}
            if "property" in decorators or any(d.endswith(".setter") for d in decorators):
                assert isinstance(vars(cls)[member], property), f"{class_name}.{member}"
                continue
            yield f"{class_name}.{member}", getattr(cls, member), node, "staticmethod" not in decorators


@pytest.mark.parametrize(
    "name, function, node, is_method", [pytest.param(*r, id=r[0]) for r in routines()]
)
def test_signatures_match(name, function, node, is_method):
    expected = shape(pybind_signature(function), drop_self=is_method)
    declared = shape(node.args, drop_self=is_method)
    assert declared == expected, name


def test_exchange_error_signature():
    _, classes = stub_contents()
    (init,) = classes["ExchangeError"]["__init__"]
    declared = shape(init.args, drop_self=True)
    parameters = list(inspect.signature(vx.ExchangeError.__init__).parameters.values())[1:]
    actual = (
        [p.name for p in parameters if p.kind is p.POSITIONAL_OR_KEYWORD],
        [p.name for p in parameters if p.kind is p.KEYWORD_ONLY],
        sum(p.default is not p.empty for p in parameters),
    )
    assert declared == actual


def test_everything_has_a_docstring():
    missing = []
    for name in module_names():
        value = getattr(vx, name)
        if callable(value) and not (value.__doc__ or "").strip():
            missing.append(name)
        if inspect.isclass(value):
            for member, attribute in vars(value).items():
                if member.startswith("_") or member in ("name", "value"):
                    continue
                if not (getattr(attribute, "__doc__", "") or "").strip():
                    missing.append(f"{name}.{member}")
    assert missing == []
