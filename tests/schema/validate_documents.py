#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Validates morrowkeep-service's JSON documents against the published schemas.

Usage: validate_documents.py SCHEMA_DIR DOCUMENTS...

Each of DOCUMENTS is a file, or a folder of *.json files, holding
{"test": NAME, "argv": [...], "document": {...}} as the service tests write them. A document is
held to the schema of its "command" (SCHEMA_DIR/COMMAND.schema.json, a blank in the command
written as "-"); a document without a command, a usage error found before any command was
known, to usage-error.schema.json. A command without a schema is a failure of its own, so that
a new command cannot go unchecked.

Exit status: 0 every document valid, 1 some are not (each failure named by its test, its
command line and the path in the document), 2 usage, 77 python3-jsonschema is missing or there
was no document.
"""
import json
import pathlib
import sys
import warnings

try:
    import jsonschema
    from jsonschema import Draft202012Validator
except ImportError:
    print("python3-jsonschema is not installed (apt-get install python3-jsonschema)")
    sys.exit(77)


def load_schemas(folder):
    """Every schema of the folder by its file name, each given its file's URI as $id so that
    the relative references between them resolve."""
    schemas = {}
    for path in sorted(folder.glob("*.schema.json")):
        schema = json.loads(path.read_text(encoding="utf-8"))
        schema["$id"] = path.resolve().as_uri()
        Draft202012Validator.check_schema(schema)
        schemas[path.name] = schema
    return schemas


def make_validator(schema, schemas):
    try:
        from referencing import Registry, Resource  # jsonschema 4.18 and later

        registry = Registry().with_resources(
            (s["$id"], Resource.from_contents(s)) for s in schemas.values())
        return Draft202012Validator(schema, registry=registry)
    except ImportError:
        store = {s["$id"]: s for s in schemas.values()}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            resolver = jsonschema.RefResolver.from_schema(schema, store=store)
        return Draft202012Validator(schema, resolver=resolver)


def pointer(path):
    return "/" + "/".join(str(p) for p in path) if path else "(the document)"


def reasons(error):
    """The error's reasons, as lines "at PATH: MESSAGE". For a value that fits none of the forms
    a oneOf/anyOf allows, the reasons of each form, so that the one meant can be seen."""
    if error.validator in ("oneOf", "anyOf") and error.context:
        forms = {}
        for e in error.context:
            forms.setdefault(e.relative_schema_path[0], []).append(e)
        lines = [f"at {pointer(error.absolute_path)}: fits none of its {len(forms)} forms:"]
        for number, (_, errors) in enumerate(sorted(forms.items()), 1):
            for e in errors:
                lines.extend(f"  form {number}: " + line for line in reasons(e))
        return lines
    return [f"at {pointer(error.absolute_path)}: {error.message}"]


def document_files(arguments):
    for argument in arguments:
        path = pathlib.Path(argument)
        if path.is_dir():
            yield from sorted(path.glob("*.json"))
        else:
            yield path


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2])
        return 2
    schemas = load_schemas(pathlib.Path(argv[1]))
    validators = {}
    failures = 0
    checked = 0
    for path in document_files(argv[2:]):
        entry = json.loads(path.read_text(encoding="utf-8"))
        test = entry.get("test", "?")
        command_line = " ".join(entry.get("argv", []))
        document = entry["document"]
        checked += 1
        command = document.get("command") if isinstance(document, dict) else None
        name = (command.replace(" ", "-") if isinstance(command, str) else "usage-error") + ".schema.json"
        if name not in schemas:
            failures += 1
            print(f"{test}: `{command_line}`: no schema for the command {command!r}: add docs/schema/{name}")
            continue
        if name not in validators:
            validators[name] = make_validator(schemas[name], schemas)
        errors = sorted(validators[name].iter_errors(document), key=lambda e: list(e.absolute_path))
        if errors:
            failures += 1
            print(f"{test}: `{command_line}`: the document does not match {name}:")
            for error in errors:
                for line in reasons(error):
                    print("  " + line)
            print("  document: " + json.dumps(document, ensure_ascii=False)[:2000])
    if failures:
        print(f"{failures} of {checked} documents do not match their schema")
        return 1
    if not checked:
        # Nothing checked is no pass: a skip, with the reason.
        print("no documents to check: the service tests run with this check wrote none")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
