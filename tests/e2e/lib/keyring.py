#!/usr/bin/python3
# Prints, as JSON, the secret the session's credential store (Secret Service) holds for an
# application identifier, as the program stores it: one entry named for the identifier, with the
# identifier as its "application" attribute; null when there is none. With --clear, removes that
# entry instead (a user who never connected an account) and prints nothing.
import json
import sys

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

app = sys.argv[1]
schema = Secret.Schema.new(app, Secret.SchemaFlags.NONE, {"application": Secret.SchemaAttributeType.STRING})
if "--clear" in sys.argv[2:]:
    Secret.password_clear_sync(schema, {"application": app}, None)
else:
    print(json.dumps(Secret.password_lookup_sync(schema, {"application": app}, None)))
