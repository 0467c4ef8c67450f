#!/usr/bin/python3
"""Prints the argument spec a module of an installed collection gives AnsibleModule, as JSON.

Usage: argument_spec.py COLLECTIONS_PATH MODULE   (MODULE: morrowkeep.drives.drive_facts)

The module's main() is run with AnsibleModule replaced by a stand-in that stops it at once, so
nothing the module would do is done. Exit status: 0 printed, 1 the module never built one.
"""
import importlib
import json
import sys


class Stop(Exception):
    pass


def main(argv):
    sys.path.insert(0, argv[1])
    namespace, collection, name = argv[2].split('.')
    from ansible.module_utils import basic

    seen = {}

    def stand_in(*args, **kwargs):
        seen.update(kwargs)
        raise Stop()

    basic.AnsibleModule = stand_in
    module = importlib.import_module('ansible_collections.%s.%s.plugins.modules.%s' % (namespace, collection, name))
    module.AnsibleModule = stand_in
    try:
        module.main()
    except Stop:
        pass
    if 'argument_spec' not in seen:
        print('%s never built an AnsibleModule' % argv[2], file=sys.stderr)
        return 1
    json.dump({'argument_spec': seen['argument_spec'],
               'supports_check_mode': seen.get('supports_check_mode', False)}, sys.stdout, sort_keys=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
