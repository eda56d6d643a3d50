"""Checks each module's documentation against what the module takes, as ansible-test's
validate-modules would, without its downloads.

Usage: check_docs.py COLLECTIONS_ROOT MODULE...   (COLLECTIONS_ROOT holds ansible_collections/)

For each module: DOCUMENTATION, EXAMPLES and RETURN are YAML; the documented options, the
module's own and those of the collection's documentation fragments it extends, are the
argument_spec's, with the same type, required and default; the option sets that the module
declares exclusive or required name documented options; check mode support is what the module
declares; every example calls the module by its full name with documented options only; every
return value has a description, a type and when it is returned. Prints each finding; the exit
code is the number of modules with findings.
"""

import importlib
import sys

import yaml

NAMESPACE = 'ups_output.ups'


class Captured(Exception):
    """Raised by the stand-in AnsibleModule to end main() once it has the module's arguments."""

    def __init__(self, arguments):
        super().__init__('captured')
        self.arguments = arguments


def module_arguments(module):
    """Gives the keyword arguments the module's main() passes to AnsibleModule."""

    def capture(*args, **kwargs):
        raise Captured(kwargs)

    module.AnsibleModule = capture
    try:
        module.main()
    except Captured as captured:
        return captured.arguments
    raise AssertionError('main() did not create an AnsibleModule')


def check_options(documented, accepted, findings):
    for name in sorted(set(documented) | set(accepted)):
        if name not in accepted:
            findings.append('option %s is documented but not in the argument_spec' % name)
            continue
        if name not in documented:
            findings.append('option %s is not documented' % name)
            continue
        doc, arg = documented[name], accepted[name]
        if not doc.get('description'):
            findings.append('option %s has no description' % name)
        for key, default in (('type', 'str'), ('required', False), ('default', None),
                             ('choices', None), ('elements', None)):
            if doc.get(key, default) != arg.get(key, default):
                findings.append('option %s: %s is %r in the documentation, %r in its arguments'
                                % (name, key, doc.get(key, default), arg.get(key, default)))


def fragment_options(documentation, findings):
    """Gives the options of the documentation fragments the module extends, as ansible-doc
    merges them into its own: each fragment is a class ModuleDocFragment in
    plugins/doc_fragments/ of this collection, with its options in DOCUMENTATION."""
    options = {}
    for fragment in documentation.get('extends_documentation_fragment') or []:
        prefix = NAMESPACE + '.'
        if not fragment.startswith(prefix) or '.' in fragment[len(prefix):]:
            findings.append('fragment %s is not one of this collection\'s' % fragment)
            continue
        module = importlib.import_module('ansible_collections.%s.plugins.doc_fragments.%s'
                                         % (NAMESPACE, fragment[len(prefix):]))
        for name, doc in (yaml.safe_load(module.ModuleDocFragment.DOCUMENTATION).get('options')
                          or {}).items():
            if name in options:
                findings.append('option %s is documented by two fragments' % name)
            options[name] = doc
    return options


def check_examples(name, examples, options, findings):
    full_name = '%s.%s' % (NAMESPACE, name)
    calls = 0
    for task in examples:
        if name in task:
            findings.append('an example calls %s by its short name' % name)
        if full_name not in task:
            continue
        calls += 1
        for option in task[full_name]:
            if option not in options:
                findings.append('an example gives %s, which is no option' % option)
    if calls == 0:
        findings.append('no example calls %s' % full_name)


def check_module(name):
    findings = []
    module = importlib.import_module('ansible_collections.ups_output.ups.plugins.modules.' + name)
    documentation = yaml.safe_load(module.DOCUMENTATION)
    examples = yaml.safe_load(module.EXAMPLES)
    returns = yaml.safe_load(module.RETURN)

    if documentation.get('module') != name:
        findings.append('DOCUMENTATION names the module %r' % documentation.get('module'))
    for key in ('short_description', 'description', 'author', 'version_added'):
        if not documentation.get(key):
            findings.append('DOCUMENTATION has no %s' % key)

    arguments = module_arguments(module)
    accepted = arguments['argument_spec']
    options = fragment_options(documentation, findings)
    for option, doc in (documentation.get('options') or {}).items():
        if option in options:
            findings.append('option %s is documented by the module and a fragment' % option)
        options[option] = doc
    check_options(options, accepted, findings)
    for group_kind in ('mutually_exclusive', 'required_one_of', 'required_together'):
        for group in arguments.get(group_kind, []):
            for option in group:
                if option not in options:
                    findings.append('%s names %s, which is not documented' % (group_kind, option))
    check_mode = documentation.get('attributes', {}).get('check_mode', {}).get('support')
    if (check_mode == 'full') != bool(arguments.get('supports_check_mode')):
        findings.append('check_mode support %r, but supports_check_mode is %r'
                        % (check_mode, arguments.get('supports_check_mode')))

    check_examples(name, examples, options, findings)

    for key, value in returns.items():
        for field in ('description', 'returned', 'type'):
            if field not in value:
                findings.append('return value %s has no %s' % (key, field))
    return findings


def main():
    sys.path.insert(0, sys.argv[1])
    failed = 0
    for name in sys.argv[2:]:
        findings = check_module(name)
        for finding in findings:
            print('%s.%s: %s' % (NAMESPACE, name, finding))
        failed += bool(findings)
    return failed


if __name__ == '__main__':
    sys.exit(main())
