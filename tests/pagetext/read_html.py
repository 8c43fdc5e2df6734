"""Reads an HTML document from standard input with Python's HTML tokenizer and prints, as JSON,
what a reader of the page meets: the texts of its elements (character references decoded), the
attributes, the raw text of each script element and the order of the elements in body and main."""

import json
import sys
from html.parser import HTMLParser

VOID = {"meta", "link", "br", "img", "input", "hr"}


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.elements = []

    def handle_starttag(self, tag, attrs):
        element = {"tag": tag, "attrs": dict(attrs), "text": "",
                   "parent": self.open[-1]["tag"] if self.open else None}
        self.elements.append(element)
        if tag not in VOID:
            self.open.append(element)

    def handle_endtag(self, tag):
        while self.open:
            if self.open.pop()["tag"] == tag:
                break

    def handle_data(self, data):
        for element in self.open:
            element["text"] += data


def main():
    reader = Reader()
    reader.feed(sys.stdin.buffer.read().decode("utf-8"))
    reader.close()
    print(json.dumps({"elements": reader.elements}, ensure_ascii=True))


if __name__ == "__main__":
    main()
