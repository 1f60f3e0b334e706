#!/usr/bin/env python3
"""The browser of the sign-in scenario, which Wine's winebrowser starts on
the authorization URL: it asks the tests' authorization server for the URL
and follows its redirect to the settings program's listener, as a browser
does once the user has consented. What it does is the word in the file that
its configuration names:
  consent      follow the redirect
  wrong_state  follow it with another state in place of the one given
  twice        follow it, then ask the same redirect once more
  silent       nothing: the user never signs in
Each run appends what it saw to the log, one JSON object a line.

  sign_in_browser.py CONFIG.json URL"""
import http.client
import json
import ssl
import sys
import urllib.parse


def get(config, url):
    """(status, headers, body) of a GET of url."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "https":
        context = ssl.create_default_context(cafile=config["ca"])
        connection = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=context, timeout=30)
    else:
        connection = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=30)
    target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
    try:
        connection.request("GET", target)
        answer = connection.getresponse()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read().decode(errors="replace")
    finally:
        connection.close()


def other_state(location):
    parts = urllib.parse.urlsplit(location)
    fields = [(name, "not-" + value if name == "state" else value)
              for name, value in urllib.parse.parse_qsl(parts.query, keep_blank_values=True)]
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(fields)))


def main():
    config = json.load(open(sys.argv[1]))
    url = sys.argv[2]
    mode = open(config["mode"]).read().strip()
    record = {"url": url, "mode": mode}
    try:
        if mode != "silent":
            status, headers, _ = get(config, url)
            record["authorize"] = status
            location = headers.get("location", "")
            if mode == "wrong_state":
                location = other_state(location)
            record["redirect"] = location
            record["status"], _, record["page"] = get(config, location)
            if mode == "twice":
                try:
                    record["second"] = get(config, location)[0]
                except ConnectionRefusedError:
                    record["second"] = "refused"
    except Exception as error:  # noqa: BLE001 - the scenario reads what went wrong
        record["error"] = repr(error)
    with open(config["log"], "a") as log:
        log.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()
