"""Scenarios across both programs: the gateway's web MMS form reaches the
running relay, which stores the message for its handset recipient and
answers with its id; the gateway's plain and SSL web ports both give that
id back to the form's user."""

import re
import subprocess

from conftest import free_port, published_files, wait_until
from mms_peers import mmse, port_answers
from web_helpers import account_record, curl, write_accounts

STORED = re.compile(r"MMSMessageID=(\d{8}/\d{2}/[0-9A-F]{8})")


def test_web_form_to_the_relay_store(start_quib, start_orviks, data_dir, tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", str(data_dir / "SSLKEY.PEM"),
                    "-out", str(data_dir / "SSLCERT.PEM")], check=True, capture_output=True)
    relay_port = free_port()
    start_quib(quib={"QUIB": {"WebPort": str(relay_port), "HostName": "mmsc.test",
                              "DomainName": "mmsc.test"}})
    assert wait_until(lambda: port_answers(relay_port))
    write_accounts(data_dir, account_record("alice", "pw"))
    ssl_port = free_port()
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No", "WebPortSSL": str(ssl_port)}})
    gateway.wait_for(f"SSL Web server started on port number {ssl_port}")
    for url, options in ((f"http://127.0.0.1:{gateway.web_port}/", ()),
                         (f"https://127.0.0.1:{ssl_port}/", ("-k",))):
        reply = curl(url, *options, "-u", "alice:pw", "-F", "PhoneNumber=447700900002", "-F", "Sender=Shop",
                     "-F", "MMSSUBJECT=Hi", "-F", "MMSText=Hello", timeout=120)
        assert reply.status == 200, reply.text
        match = STORED.search(reply.text)
        assert match, reply.text
        store_id = match.group(1)
        stored = (data_dir / "QUIBDATA" / f"{store_id}.MMS").read_bytes()
        fields = mmse(tmp_path, stored, ["message_type", "subject"])
        assert fields == {"message_type": "0x84", "subject": "Hi"}
        record = (data_dir / "QUIBDATA" / f"{store_id}.INI").read_text()
        assert "447700900002=Pending" in record.splitlines()

    # The form's sender names the notification SMS: the relay's request files
    # for the gateway carry it (no SMSC here, so they wait in the queue).
    def notifications():
        texts = [p.read_bytes() for p in published_files(data_dir / "Q", "")]
        return [t for t in texts if b"SubmitUser=localsystem-quib\r\n" in t]
    assert wait_until(lambda: len(notifications()) >= 2, 30)
    assert all(b"\r\nSENDER=Shop\r\n" in t for t in notifications()), notifications()
