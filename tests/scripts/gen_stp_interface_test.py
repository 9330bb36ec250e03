#!/usr/bin/env python3
"""The interface generator's refusals: each table that it must not accept,
with the reason it gives, and a table that it accepts with what it derives
from it (field numbers, kinds, header flags, the stubs of both ends)."""

import importlib.machinery
import importlib.util
import os
import sys
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
loader = importlib.machinery.SourceFileLoader("gen_stp_interface", os.path.join(TOP, "scripts", "gen-stp-interface"))
spec = importlib.util.spec_from_loader(loader.name, loader)
gen = importlib.util.module_from_spec(spec)
loader.exec_module(gen)

HEAD = """interface Probe
side probe
vstamp 1
flags 0x0
body {body}
packet_flags 0x02
tables probe
server Probe_probe_Impl 1 2
client Probe_peer_Impl peer 2 1
"""
NAMES = "fieldnames _id count data items n name names path\n"


def table(body_lines, body="binary", names=NAMES, head=None, sends="send\nZ 0x02 \"\"\n"):
    """The head, the field names, the lines given, then a send row unless
    the lines hold their own."""
    if "send\n" in body_lines:
        sends = ""
    return (head if head is not None else HEAD.format(body=body)) + names + body_lines + sends


def emit(text):
    return gen.Emitter(gen.Interface("t/probe.stpi", text)).files()


# (what, table text, a piece of the refusal's text)
REFUSALS = [
    ("a direction without rows", table("receive\nA 0x12 \"n:%u4% \"\n", sends=""), "no send row"),
    ("a missing key", table("receive\n", head=HEAD.format(body="binary").replace("vstamp 1\n", "")),
     "'vstamp' is missing"),
    ("an unknown body kind", table("", body="text"), "body is ascii or binary"),
    ("binary without field names", table("receive\nA 0x12 \"n:%u4% \"\n", names=""),
     "needs its field names"),
    ("field names out of byte order", table("receive\nA 0x12 \"\"\n", names="fieldnames b a\n"),
     "unique and in byte order"),
    ("field names twice", table("receive\nA 0x12 \"\"\n", names="fieldnames a a\n"), "unique and in byte order"),
    ("a field without a name", table("receive\nA 0x12 \"zz:%u4% \"\n"), "fields without a field name: zz"),
    ("a row twice", table("receive\nA 0x12 \"n:%u4% \"\nA 0x12 \"n:%u4% \"\n"), "a receive row twice"),
    ("slots that miss a row", table("slots B\nreceive\nA 0x12 \"n:%u4% \"\n"), "slots must name each receive row"),
    ("a line it cannot read", table("strange words\n"), "cannot read"),
    ("a server of wrong words", table("", head=HEAD.format(body="binary").replace("server Probe_probe_Impl 1 2",
                                                                                  "server Probe_probe_Impl 1")),
     "server: wrong number of words"),
    ("a row without its format", table("receive\nA 0x12\n"), "expected one quoted format"),
    ("a row of three words", table("receive\nA 0x12 x \"n:%u4% \"\n"), "a row is NAME FLAGS"),
    ("row flags that are no number", table("receive\nA twelve \"n:%u4% \"\n"), "is not a number"),
    ("an attribute without a value", table("receive\nA 0x12 \"n:%u4% \" n\n"), "is not FIELD=VALUE"),
    ("a type it does not know", table("receive\nA 0x12 \"n:%u9% \"\n"), "expected a type"),
    ("a second bar", table("receive\nA 0x01 \"n:%u4% | name:%str% | path:%fn% \"\n"), "a second bar"),
    ("a field twice", table("receive\nA 0x12 \"n:%u4% n:%u4% \"\n"), "field n twice"),
    ("a record that is no record", table("record R \"%u4%\"\n"), "must be one record"),
    ("a record twice", table("record R \"{n:%u4% }\"\nrecord R \"{n:%u4% }\"\n"), "record R twice"),
    ("an array counted by a field it lacks", table("record R \"{n:%u4% data:*(count)[%str%] }\"\n"),
     "counts by a field it lacks"),
    ("an array counted by a text", table("record R \"{name:%str% data:*(name)[%str%] }\"\n"),
     "no 32-bit number"),
    ("a width on a field that is no array", table("record R \"{count:%u4% n:%u4% }\" n=u8\n"),
     "names no array of that width"),
    ("a counted array of texts", table("record R \"{count:%u4% data:%dar%(count, %str%) }\"\n"),
     "%dar% arrays hold numbers"),
    ("an array element without its record",
     table("record R \"{count:%u4% data:*(count)[{_id:%u4% }] }\"\n"), "no record has this format"),
    ("init on a plain record", table("record R \"{_id:%u4% }\" init=_id:-1\n"), "init is for kind=class"),
    ("init of a field the record lacks", table("record R \"{_id:%u4% }\" kind=class init=n:1\n"),
     "init names no field n"),
    ("another kind of record", table("record R \"{_id:%u4% }\" kind=union\n"), "kind is class"),
    ("a record of 33 fields",
     table("record R \"{%s}\"\n" % "".join("f%02d:%%u4%% " % i for i in range(33)),
           names="fieldnames %s\n" % " ".join("f%02d" % i for i in range(33))), "more than 32 fields"),
    ("'in' before the bar", table("receive\nA 0x01 \"n:%u4% | name:%str% \" n=in\n"),
     "'in' marks a request field after the bar"),
    ("a width on a text", table("receive\nA 0x12 \"name:%str% \" name=u8\n", body="ascii", names=""),
     "is a width of %num% fields"),
    ("an attribute it does not know", table("receive\nA 0x12 \"n:%u4% \" n=shiny\n"), "unknown attribute shiny"),
    ("an attribute of a field the row lacks", table("receive\nA 0x12 \"n:%u4% \" path=u8\n"), "no field path"),
    ("a record field of no record", table("receive\nA 0x12 \"items:{n:%u4% } \"\n"), "no record has this format"),
    ("a record field of two records",
     table("record R \"{n:%u4% }\"\nrecord S \"{n:%u4% }\"\nreceive\nA 0x12 \"items:{n:%u4% } \"\n"),
     "several records have this format"),
    ("a record named for another format",
     table("record R \"{n:%u4% }\"\nrecord S \"{_id:%u4% }\"\nreceive\nA 0x12 \"items:{n:%u4% } \" items=S\n"),
     "the format is not that of record S"),
    ("an array outside a record", table("receive\nA 0x12 \"count:%u4% data:*(count)[%str%] \"\n"),
     "arrays travel inside records"),
    ("header flags that are no number", table("receive\nA 0x12 \"n:%u4% \" header=many\n"), "is not a number"),
    ("a field name the generated code takes", table("receive\nA 0x12 \"sendNow:%u1% \"\n", body="ascii", names=""),
     "field name sendNow is taken"),
    ("a keyword as a field name", table("receive\nA 0x12 \"class:%u4% \"\n", body="ascii", names=""),
     "field name class is taken"),
]


class Refusals(unittest.TestCase):
    def test_each_table_is_refused_with_its_reason(self):
        for what, text, reason in REFUSALS:
            with self.subTest(what):
                with self.assertRaises(gen.TableError) as caught:
                    emit(text)
                self.assertIn(reason, str(caught.exception))


class Accepted(unittest.TestCase):
    TABLE = table("""record Item "{_id:%u4% name:%str% }" kind=class init=_id:-1
record Items "{count:%u4% data:*(count)[{_id:%u4% name:%str% }] }" kind=class data=Item
record Names "{count:%u4% data:*(count)[%str%] }"
receive
Ask 0x01 "n:%u4% | names:{count:%u4% data:*(count)[%str%] } " header=0x21
Tell 0x12 "path:%fn% items:{count:%u4% data:*(count)[{_id:%u4% name:%str% }] } "
send
Back 0x02 "n:%u4% "
""")

    def setUp(self):
        self.files = emit(self.TABLE)

    def file(self, name):
        return self.files[os.path.join("t", name)]

    def test_fields_carry_their_numbers_and_kinds(self):
        interface = self.file("probe_interface.cpp")
        self.assertIn('stpField("n", STP_FIELD_U4, STP_ROLE_REQUEST, 4)', interface)
        self.assertIn('stpField("names", STP_FIELD_RECORD, STP_ROLE_REPLY, 6, &NamesRecordDef)', interface)
        self.assertIn('stpField("path", STP_FIELD_FN, STP_ROLE_REQUEST, 7)', interface)
        records = self.file("probe_records.cpp")
        self.assertIn('stpArrayField("data", STP_FIELD_ARRAY, STP_FIELD_RECORD, 0, 2, &ItemRecordDef)', records)
        self.assertIn('stpArrayField("data", STP_FIELD_ARRAY, STP_FIELD_STR, 0, 2)', records)

    def test_header_flags_come_from_the_row_or_the_interface(self):
        interface = self.file("probe_interface.cpp")
        self.assertIn("{kReceive_Ask, 2, STP_FLAG_REQUEST | 0x20}", interface)
        self.assertIn("{kReceive_Tell, 2, STP_FLAG_ONE_WAY}", interface)

    def test_requests_wait_and_one_way_stubs_take_the_send_now_flag(self):
        mirror = self.file("probe_peer_impl.h")
        self.assertIn("void send_Ask(int32_t n, Names* names, RetryHandler* rt = nullptr", mirror)
        self.assertIn("void send_Tell(", mirror)
        self.assertIn("const Items& items, bool sendNow, RetryHandler* rt = nullptr", mirror)
        self.assertIn("STPStubCall(*this, 0).requestRow(rt, status, n, *names);", self.file("probe_peer_impl.cpp"))

    def test_class_records_start_with_their_first_values(self):
        records = self.file("probe_records.h")
        self.assertIn("int32_t _id = -1;", records)
        self.assertIn("virtual ~Item();", records)
        self.assertIn("return new Item[static_cast<size_t>(count)]; }", self.file("probe_records.cpp"))


if __name__ == "__main__":
    unittest.main(verbosity=1)
