"""Writes the dicts that mirvo's functions take as the TOML text of an
observation file, so that one reader checks both."""

import datetime
import json
import math
import numbers
import re

import numpy as np

from ._errors import Error

_BARE_KEY = re.compile(r"^[A-Za-z0-9_-]+$")


def _key(name):
    name = str(name)
    return name if _BARE_KEY.match(name) else _string(name)


def _string(text):
    # JSON's escapes are TOML's; DEL is the one control character JSON
    # leaves as it is.
    return json.dumps(text, ensure_ascii=False).replace("\x7f", "\\u007F")


def _value(value):
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        value = float(value)
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if isinstance(value, str):
        return _string(value)
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    if isinstance(value, dict):
        return "{" + ", ".join(f"{_key(k)} = {_value(v)}" for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple, np.ndarray)):
        return "[" + ", ".join(_value(v) for v in value) + "]"
    raise Error(f"cannot write a {type(value).__name__} into an observation: {value!r}")


def dumps(document):
    """TOML text of `document`: dicts become tables, lists of dicts arrays
    of tables ([[source]]), everything else a value."""
    head, tables = [], []
    for name, value in document.items():
        if isinstance(value, dict):
            tables.append(f"[{_key(name)}]")
            tables.extend(f"{_key(k)} = {_value(v)}" for k, v in value.items())
        elif (isinstance(value, (list, tuple)) and value
              and all(isinstance(item, dict) for item in value)):
            for item in value:
                tables.append(f"[[{_key(name)}]]")
                tables.extend(f"{_key(k)} = {_value(v)}" for k, v in item.items())
        else:
            head.append(f"{_key(name)} = {_value(value)}")
    return "\n".join(head + tables) + "\n"


def clean_message(message, label):
    """A message about generated text, without the line numbers and the
    program's option names that mean nothing to a caller of Python."""
    message = re.sub(r"^" + re.escape(label) + r":\d+: ", label + ": ", message)
    return re.sub(r" \(or (option )?--[^)]*\)", "", message)
