// Encodes a fixed set of SMPP PDUs with the npm smpp package, so our codec
// can be tried on bytes it did not write itself. Prints one line per PDU:
// a name, a tab and the PDU as uppercase hexadecimal.
'use strict';
const smpp = require('smpp');

const receiptText = 'id:4F2A sub:001 dlvrd:001 submit date:2401011200 ' +
  'done date:2401011201 stat:DELIVRD err:000 text:Hello';

const pdus = [
  ['bind_transceiver', new smpp.PDU('bind_transceiver', {
    sequence_number: 1, system_id: 'gateway', password: 'secret', system_type: 'SMS',
    interface_version: 0x34, addr_ton: 1, addr_npi: 1, address_range: '44*',
  })],
  ['bind_transceiver_resp', new smpp.PDU('bind_transceiver_resp', {
    sequence_number: 1, system_id: 'SMSC01', sc_interface_version: 0x34,
  })],
  ['bind_transmitter_resp_refused', new smpp.PDU('bind_transmitter_resp', {
    sequence_number: 2, command_status: smpp.ESME_RBINDFAIL,
  })],
  ['submit_sm_udh', new smpp.PDU('submit_sm', {
    sequence_number: 3, service_type: 'CMT', source_addr_ton: 5, source_addr_npi: 0,
    source_addr: 'Zint', dest_addr_ton: 1, dest_addr_npi: 1, destination_addr: '447700900123',
    esm_class: 0x40, registered_delivery: 1, data_coding: 0x04,
    validity_period: '000002000000000R',
    short_message: Buffer.from('0605040B8423F0DEADBEEF', 'hex'),
    user_message_reference: 513, source_port: 9200, dest_port: 2948,
  })],
  ['submit_sm_resp', new smpp.PDU('submit_sm_resp', { sequence_number: 3, message_id: '4F2A' })],
  ['submit_sm_resp_queue_full', new smpp.PDU('submit_sm_resp', {
    sequence_number: 4, command_status: smpp.ESME_RMSGQFUL,
  })],
  ['deliver_sm_receipt', new smpp.PDU('deliver_sm', {
    sequence_number: 5, source_addr_ton: 1, source_addr_npi: 1, source_addr: '447700900123',
    dest_addr_ton: 5, destination_addr: 'Zint', esm_class: 0x04,
    short_message: Buffer.from(receiptText, 'ascii'),
    receipted_message_id: '4F2A', message_state: 2,
    network_error_code: Buffer.from([3, 0, 0]),
  })],
  ['deliver_sm_resp', new smpp.PDU('deliver_sm_resp', { sequence_number: 5 })],
  ['data_sm_payload', new smpp.PDU('data_sm', {
    sequence_number: 6, source_addr: '123', destination_addr: '456', data_coding: 0x08,
    sar_msg_ref_num: 0x1234, sar_total_segments: 3, sar_segment_seqnum: 2,
    message_payload: Buffer.alloc(300, 0x61),
  })],
  ['data_sm_resp', new smpp.PDU('data_sm_resp', { sequence_number: 6, message_id: 'D1' })],
  ['query_sm_resp', new smpp.PDU('query_sm_resp', {
    sequence_number: 7, message_id: '4F2A', final_date: '240101120100000+',
    message_state: 2, error_code: 0,
  })],
  ['alert_notification', new smpp.PDU('alert_notification', {
    sequence_number: 8, source_addr: '447700900123', esme_addr: 'gateway',
    ms_availability_status: 1,
  })],
  ['outbind', new smpp.PDU('outbind', { sequence_number: 9, system_id: 'SMSC01', password: 'pw' })],
  ['enquire_link', new smpp.PDU('enquire_link', { sequence_number: 10 })],
  ['enquire_link_resp', new smpp.PDU('enquire_link_resp', { sequence_number: 10 })],
  ['unbind', new smpp.PDU('unbind', { sequence_number: 11 })],
  ['unbind_resp', new smpp.PDU('unbind_resp', { sequence_number: 11 })],
  ['generic_nack', new smpp.PDU('generic_nack', {
    sequence_number: 12, command_status: smpp.ESME_RINVCMDLEN,
  })],
];

for (const [name, pdu] of pdus) {
  process.stdout.write(name + '\t' + pdu.toBuffer().toString('hex').toUpperCase() + '\n');
}
