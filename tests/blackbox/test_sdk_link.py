"""The SDK link's virtual SMSC: recipients listed in [SDKLink] go to the HTTP
server named for them, and only there; every 2xx answer counts as success."""

from conftest import log_text, queue_file, read_debug_log, wait_until
from http_smsc_peer import peer  # noqa: F401  (peer is a fixture)

VIRTUAL = "SDKLINK - VirtualSMSC"


def test_listed_recipients_go_to_their_server_only(start_orviks, data_dir, peer):
    handset = peer()
    other_handset = peer()
    operator = peer()
    handset.answer = lambda r: (200, "ERROR: this text means nothing here")
    http_name = f"HTTP - 127.0.0.1:{operator.port}"
    sections = {
        "ORVIK": {"SDKLinkEnabled": "Yes", "Modem1": http_name, "Debug": "Yes"},
        http_name: {},
        # The virtual SMSC's own section: its failure texts are never consulted.
        "Modem - " + VIRTUAL: {"ParseFailure": "ERROR", "TemplateText":
                               "/sdk?to=@@PhoneNumber@@&text=@@Text@@&id=@@MessageID@@"},
        "SDKLink": {"4477": f"127.0.0.1:{handset.port}", "4488": f"127.0.0.1:{other_handset.port}"},
    }
    for_handset = queue_file(data_dir, "SDK00001.REQ", {"PhoneNumber": "4477", "Data": "to sdk"})
    for_other = queue_file(data_dir, "SDK00002.REQ", {"PhoneNumber": "4488", "Data": "also sdk"})
    for_operator = queue_file(data_dir, "OPR00001.REQ", {"PhoneNumber": "5555", "Data": "to smsc"})
    start_orviks(orvik=sections)

    assert wait_until(lambda: not for_handset.exists() and not for_other.exists()
                      and not for_operator.exists(), timeout=30), read_debug_log(data_dir)
    assert [r.path for r in handset.snapshot()] == ["/sdk?to=4477&text=to%20sdk&id=SDK00001"]
    assert [r.path for r in other_handset.snapshot()] == ["/sdk?to=4488&text=also%20sdk&id=SDK00002"]
    assert [r.query["PhoneNumber"] for r in operator.snapshot()] == ["5555"]
    assert wait_until(lambda: log_text(data_dir, "SMSOUT-").count(f"OK -- {VIRTUAL}") == 2)
    assert f"OK -- {http_name}" in log_text(data_dir, "SMSOUT-")
